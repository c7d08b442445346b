// The decoders the readers use: run-length (Targa, PackBits, PCX, SGI,
// Dr. Halo, Paint Shop Pro, Wavefront RLA), TIFF LZW, deflate, JPEG strips,
// ThunderScan, and the CCITT fax decoders.
#pragma once

#include "readers/decoder.h"
#include "readers/fax_decoders.h"
#include "readers/jpeg_decoder.h"
#include "readers/lz77_decoder.h"
#include "readers/lzw_decoder.h"
#include "readers/rle_decoders.h"
#include "readers/thunder_decoder.h"
