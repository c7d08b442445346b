// The decoders the readers use: run-length (Targa, PackBits, PCX, SGI,
// Dr. Halo, Paint Shop Pro, Wavefront RLA), TIFF LZW, deflate, JPEG strips,
// ThunderScan, and the CCITT fax decoders.
#pragma once

#include "readers/decoders/decoder.h"
#include "readers/decoders/fax_decoders.h"
#include "readers/decoders/jpeg_decoder.h"
#include "readers/decoders/lz77_decoder.h"
#include "readers/decoders/rle_decoders.h"
#include "readers/decoders/thunder_decoder.h"
#include "readers/decoders/tiff_lzw_decoder.h"
