/*
 * Turns the command line into a CommandLine holding help and version flags, the file names, the
 * first error, and a list of settings changes. ParseCommandLine runs GNU getopt_long over a copy
 * of argv and, for each valid option, stores a lambda in overrides instead of changing settings.
 * Apply later runs these lambdas in command-line order on a copy of the settings, so a later
 * option wins and --width with --height combine. A bad value records at most the first error and
 * adds no change.
 */
#include "app/command_line.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "app/settings.h"
#include "platform/exceptions.h"
#include "platform/picture.h"

namespace pinchpic {

namespace {

// Ids of the options that have no one-letter form.
enum LongOnly {
  // Ids start at 256 so they cannot collide with one-letter option characters or with the '?' and
  // ':' answers of getopt_long.
  kWidth = 256,
  kHeight,
  kPercent,
  kBox,
  kFill,
  kEnlarge,
  kMaxKb,
  kName,
  kKeepDate,
  kFrame,
  kNoFrame,
  kBorder,
  kNoBorder,
  kUpright,
  kNoUpright,
  kColorManaged,
  kNoColorManaged,
  kKeepTransparency,
  kKeepMetadata,
  kCopy,
  kSave,
  kView,
  kFast,
  kVersion,
};

// getopt_long matches long names against this table, and each entry's val is what the switch below
// receives. The written lambda searches it back by val to name an option in messages. The all-null
// entry ends the table.
const option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"size", required_argument, nullptr, 's'},
    {"width", required_argument, nullptr, kWidth},
    {"height", required_argument, nullptr, kHeight},
    {"percent", required_argument, nullptr, kPercent},
    {"box", required_argument, nullptr, kBox},
    {"fill", no_argument, nullptr, kFill},
    {"enlarge", no_argument, nullptr, kEnlarge},
    {"format", required_argument, nullptr, 'f'},
    {"quality", required_argument, nullptr, 'q'},
    {"max-kb", required_argument, nullptr, kMaxKb},
    {"output-dir", required_argument, nullptr, 'o'},
    {"name", required_argument, nullptr, kName},
    {"keep-date", no_argument, nullptr, kKeepDate},
    {"frame", required_argument, nullptr, kFrame},
    {"no-frame", no_argument, nullptr, kNoFrame},
    {"border", no_argument, nullptr, kBorder},
    {"no-border", no_argument, nullptr, kNoBorder},
    {"upright", no_argument, nullptr, kUpright},
    {"no-upright", no_argument, nullptr, kNoUpright},
    {"color-managed", no_argument, nullptr, kColorManaged},
    {"no-color-managed", no_argument, nullptr, kNoColorManaged},
    {"keep-transparency", no_argument, nullptr, kKeepTransparency},
    {"keep-metadata", no_argument, nullptr, kKeepMetadata},
    {"copy", no_argument, nullptr, kCopy},
    {"save", no_argument, nullptr, kSave},
    {"view", no_argument, nullptr, kView},
    {"fast", no_argument, nullptr, kFast},
    {nullptr, 0, nullptr, 0},
};
// A leading ':' makes a missing value answer ':' instead of '?'.
constexpr const char* kShortOptions = ":hs:f:q:o:";

// Pairs each accepted --format word with its SaveAs value; two words may share a value, as jpg and
// jpeg do.
struct FormatName {
  const char* name;
  SaveAs saveAs;
};
constexpr FormatName kFormats[] = {
    {"jpeg", SaveAs::Jpeg}, {"jpg", SaveAs::Jpeg},  {"png", SaveAs::Png},
    {"gif", SaveAs::Gif},   {"bmp", SaveAs::Bmp},   {"emf", SaveAs::Emf},
    {"webp", SaveAs::WebP}, {"avif", SaveAs::Avif}, {"jxl", SaveAs::JpegXl},
    {"tiff", SaveAs::Tiff}, {"tif", SaveAs::Tiff},  {"original", SaveAs::Original},
};

// A whole decimal number within low..high, or nothing.
std::optional<int> Number(const char* text, int low, int high) {
  // Only text starting with a digit passes, so signs, spaces and empty text are refused before
  // strtol, which would accept them.
  if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // errno catches values beyond long's range and *end catches trailing text, so "12px" fails;
  // Number("300", 1, 100) parses 300 and returns nothing.
  if (errno != 0 || *end != '\0' || value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

PinchSettings CommandLine::Apply(PinchSettings settings) const {
  // Changes run in the order written, so "-s 800 --percent 50" ends with mode Percent.
  for (const auto& change : overrides) change(settings);
  return settings;
}

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  // getopt_long reorders its argument vector; the caller's stays as it is.
  std::vector<char*> args(argv, argv + argc);
  // The copy keeps argv's null end marker after the last argument.
  args.push_back(nullptr);
  // getopt_long prints nothing itself; problems are gathered in line.error instead.
  opterr = 0;
  optind = 0;  // a full restart of GNU getopt, also when called before

  bool copy = false, save = false;
  // Keeps only the first error, so the message names the first bad option.
  auto fail = [&](const std::string& why) {
    if (line.error.empty()) line.error = why;
  };
  // The option as the user wrote it, for messages.
  auto written = [&](int id) -> std::string {
    for (const option& o : kOptions)
      if (o.name != nullptr && o.val == id) return std::string("--") + o.name;
    return "";
  };
  // Parses the current optarg within low..high; on failure it records a message naming the option,
  // and the caller adds no change.
  auto number = [&](int id, int low, int high) -> std::optional<int> {
    const std::optional<int> n = Number(optarg, low, high);
    if (!n)
      fail(Fmt("invalid value for %s: '%s' (a whole number from %d to %d)", written(id).c_str(),
               optarg, low, high));
    return n;
  };
  // Each change is kept as a function in overrides; no settings change until Apply.
  auto set = [&](auto change) { line.overrides.emplace_back(change); };

  int id;
  // argc, not args.size(), is passed, so the trailing null pointer is not counted as an argument.
  while ((id = getopt_long(argc, args.data(), kShortOptions, kOptions, nullptr)) != -1) {
    switch (id) {
      case 'h':
        line.help = true;
        break;
      case kVersion:
        line.version = true;
        break;
      case 's':
        // A size of 0 passes here, whereas width and height start at 1.
        if (auto n = number(id, 0, kMaxSide))
          set([n = *n](PinchSettings& s) { s.mode = SizeMode::LongerSide, s.maximum = n; });
        break;
      case kWidth:
        if (auto n = number(id, 1, kMaxSide))
          set([n = *n](PinchSettings& s) {
            // With --height too, the copy fits the box of both.
            s.mode = s.mode == SizeMode::Height ? SizeMode::FitBox : SizeMode::Width;
            s.width = n;
          });
        break;
      case kHeight:
        if (auto n = number(id, 1, kMaxSide))
          set([n = *n](PinchSettings& s) {
            // Mirror of --width: "--width 800 --height 600" ends as FitBox with 800 by 600, in
            // either order.
            s.mode = s.mode == SizeMode::Width ? SizeMode::FitBox : SizeMode::Height;
            s.height = n;
          });
        break;
      case kPercent:
        if (auto n = number(id, 1, 100))
          set([n = *n](PinchSettings& s) { s.mode = SizeMode::Percent, s.percent = n; });
        break;
      case kBox: {
        const std::string box = optarg;
        // The split is at the first x or X; "640x" leaves empty height text, which Number refuses.
        const std::size_t x = box.find_first_of("xX");
        const std::optional<int> w =
            x == std::string::npos ? std::nullopt : Number(box.substr(0, x).c_str(), 1, kMaxSide);
        const std::optional<int> h =
            x == std::string::npos ? std::nullopt : Number(box.substr(x + 1).c_str(), 1, kMaxSide);
        if (!w || !h) {
          fail(Fmt("invalid value for --box: '%s' (WIDTHxHEIGHT, each from 1 to %d)", optarg,
                   kMaxSide));
          break;
        }
        set([w = *w, h = *h](PinchSettings& s) {
          // A --fill before --box keeps FillBox, and one after sets it, so their order does not
          // matter.
          if (s.mode != SizeMode::FillBox) s.mode = SizeMode::FitBox;
          s.width = w, s.height = h;
        });
        break;
      }
      case kFill:
        set([](PinchSettings& s) { s.mode = SizeMode::FillBox; });
        break;
      case kEnlarge:
        set([](PinchSettings& s) { s.enlarge = true; });
        break;
      case 'f': {
        const FormatName* found = nullptr;
        // The comparison is on the lowered text, so "JPG" matches the jpg entry.
        for (const FormatName& f : kFormats)
          if (LowerCase(optarg) == f.name) found = &f;
        if (found == nullptr) {
          fail(
              Fmt("invalid value for --format: '%s' (jpeg, png, gif, bmp, emf, webp, avif, jxl, "
                  "tiff or original)",
                  optarg));
          break;
        }
        set([f = found->saveAs](PinchSettings& s) { s.saveAs = f; });
        break;
      }
      case 'q':
        if (auto n = number(id, 1, 100)) set([n = *n](PinchSettings& s) { s.quality = n; });
        break;
      case kMaxKb:
        if (auto n = number(id, 0, kMaxKB)) set([n = *n](PinchSettings& s) { s.maxKB = n; });
        break;
      case 'o':
        if (*optarg == '\0') {
          fail("invalid value for --output-dir: an empty folder name");
          break;
        }
        set([dir = std::string(optarg)](PinchSettings& s) { s.outputFolder = dir; });
        break;
      case kName:
        if (*optarg == '\0') {
          fail("invalid value for --name: an empty pattern");
          break;
        }
        set([pattern = std::string(optarg)](PinchSettings& s) { s.namePattern = pattern; });
        break;
      case kKeepDate:
        set([](PinchSettings& s) { s.keepDate = true; });
        break;
      case kFrame:
        // A value both turns the frame on and sets its width; a later --no-frame turns it off but
        // keeps the width.
        if (auto n = number(id, 1, 20))
          set([n = *n](PinchSettings& s) { s.frame = true, s.frameWidth = n; });
        break;
      case kNoFrame:
        set([](PinchSettings& s) { s.frame = false; });
        break;
      case kBorder:
      case kNoBorder:
        set([on = id == kBorder](PinchSettings& s) { s.border = on; });
        break;
      case kUpright:
      case kNoUpright:
        set([on = id == kUpright](PinchSettings& s) { s.upright = on; });
        break;
      case kColorManaged:
      case kNoColorManaged:
        set([on = id == kColorManaged](PinchSettings& s) { s.colorManaged = on; });
        break;
      case kKeepTransparency:
        set([](PinchSettings& s) { s.keepTransparency = true; });
        break;
      case kKeepMetadata:
        set([](PinchSettings& s) { s.keepMetadata = true; });
        break;
      case kCopy:
        // --copy and --save are only noted here and combined after the loop, so both together give
        // SaveAndCopy in either order.
        copy = true;
        break;
      case kSave:
        save = true;
        break;
      case kView:
        set([](PinchSettings& s) { s.openInViewer = true; });
        break;
      case kFast:
        set([](PinchSettings& s) { s.fast = true; });
        break;
      case ':':
        // With a missing value optind already points past the option, so args[optind - 1] is the
        // option as the user wrote it.
        fail(Fmt("option %s needs a value", args[optind - 1]));
        break;
      default:  // '?'
        // optopt holds an unknown short option's letter; for an unknown long option it is 0, so
        // the whole written word is shown.
        if (optopt != 0)
          fail(Fmt("unknown option: -%c", optopt));
        else
          fail(Fmt("unknown option: %s", args[optind - 1]));
        break;
    }
  }
  // Added after every option's change, so Apply sets the action last and it overrides only what
  // settings held.
  if (copy || save)
    set([copy, save](PinchSettings& s) {
      s.action = copy && save ? Action::SaveAndCopy : copy ? Action::Copy : Action::Save;
    });
  // After the loop optind indexes the first non-option in args, where getopt_long has moved the
  // file names to the end.
  for (int i = optind; i < argc; ++i) line.files.emplace_back(args[i]);
  return line;
}

// Help text for the options; the ranges it states, such as 1-20 for --frame and 1-100 for
// --quality, are the ones parsing enforces.
std::string OptionsHelp() {
  return "Size (the copy keeps the picture's proportions; without --enlarge a picture\n"
         "smaller than the target keeps its size):\n"
         "  -s, --size N          longer side N pixels\n"
         "      --width N         width N pixels\n"
         "      --height N        height N pixels (with --width: fit inside both)\n"
         "      --percent N       N percent of the picture's size (1-100)\n"
         "      --box WxH         fit inside W x H pixels\n"
         "      --fill            with --box: cover the box, the middle cut out\n"
         "      --enlarge         also enlarge pictures smaller than the target\n"
         "Output:\n"
         "  -f, --format F        jpeg, png, gif, bmp, emf, webp, avif, jxl, tiff or\n"
         "                        original (the source's own type where it can be written)\n"
         "  -q, --quality N       JPEG, WebP and AVIF quality, 1-100\n"
         "      --max-kb N        JPEG, WebP and AVIF copies of at most N KiB\n"
         "  -o, --output-dir DIR  save the copies in DIR (relative: below each source's\n"
         "                        folder; made when missing)\n"
         "      --name PATTERN    the copies' file names (see the manual page)\n"
         "      --keep-date       the copy takes the source's modification time\n"
         "      --frame N         a white frame N pixels wide (1-20)\n"
         "      --no-frame        no frame\n"
         "      --border, --no-border            a silver outline around the frame\n"
         "      --upright, --no-upright          turn photos as their Exif says\n"
         "      --color-managed, --no-color-managed\n"
         "                        convert embedded colour profiles to sRGB\n"
         "      --keep-transparency  PNG and GIF copies keep transparency\n"
         "      --keep-metadata   JPEG and PNG copies keep Exif (less GPS) and XMP\n"
         "      --fast            decode large JPEG, WebP and HEIF pictures at a reduced\n"
         "                        scale first (not bit-exact)\n"
         "What to do (default: as the settings say; both for --save --copy):\n"
         "      --save            save the copy\n"
         "      --copy            put the copy on the clipboard\n"
         "      --view            open the saved copy in the viewer\n"
         "  -h, --help            show this text\n"
         "      --version         show the version\n";
}

}  // namespace pinchpic
