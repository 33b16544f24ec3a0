// sigclkd --replay FILE --plot OUT.svg, looked at as a person would: the file is well-formed XML
// with nothing from outside, its counts are the replay's, and a browser's picture of it shows the
// colours where they belong.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "refclock/replay/replay.h"
#include "sim/dcf77.h"
#include "tests/refclock/temp_dir.h"
#include "tests/refclock/virtual_time.h"

namespace {

using refclocktest::readAll;
using refclocktest::TempDir;
using refclocktest::utc;

// The path of `tool` on PATH, or "".
std::string findTool(const std::string& tool) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/" + tool;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

#define REQUIRE_TOOL(tool, package)    \
  ASSERT_FALSE(findTool(tool).empty()) \
      << tool << " is missing: install Debian's " package << " (scripts/test.sh does)"

// A picture decoded from a browser's screenshot: its pixels, as ImageMagick writes a PPM.
struct Picture {
  int width = 0, height = 0;
  std::string rgb;
  // Pixels in the rectangle whose colour lies within `tolerance` of #rrggbb.
  int count(int x0, int y0, int x1, int y1, unsigned colour, int tolerance = 40) const {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y) {
      for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
        const unsigned char* p =
            reinterpret_cast<const unsigned char*>(rgb.data()) + 3 * (y * width + x);
        int r = static_cast<int>(colour >> 16 & 255), g = static_cast<int>(colour >> 8 & 255),
            b = static_cast<int>(colour & 255);
        if (std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance &&
            std::abs(p[2] - b) <= tolerance) {
          ++n;
        }
      }
    }
    return n;
  }
};

// Opens `svg` in headless Chromium (a profile of its own, no network) and decodes its screenshot.
Picture screenshot(const TempDir& dir, const std::string& svg) {
  std::string png = dir.file("shot.png"), ppm = dir.file("shot.ppm"), profile = dir.file("profile");
  mkdir(profile.c_str(), 0700);
  std::string command =
      "chromium --headless --disable-gpu --disable-quic --no-first-run "
      "--disable-background-networking --disable-component-update --disable-sync " +
      std::string(geteuid() == 0 ? "--no-sandbox " : "") + "--user-data-dir='" + profile +
      "' --window-size=1600,740 --screenshot='" + png + "' 'file://" + svg + "' >'" +
      dir.file("chromium.log") + "' 2>&1 && convert '" + png + "' -depth 8 ppm:'" + ppm + "'";
  Picture picture;
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "no screenshot: " << command << "\n" << readAll(dir.file("chromium.log"));
    return picture;
  }
  std::istringstream in(readAll(ppm));
  std::string magic;
  int depth = 0;
  in >> magic >> picture.width >> picture.height >> depth;
  in.get();
  picture.rgb.assign(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(magic, "P6");
  EXPECT_EQ(picture.rgb.size(), 3u * picture.width * picture.height);
  return picture;
}

// The page's layout, as the plot draws it.
constexpr int kLeft = 84, kRight = 1576, kTop = 56;
int rowOf(int ms) { return kTop + (ms + 100) / 2; }
constexpr int kStripTop = 606, kStripBottom = 624;
constexpr int kSignalTop = 632, kSignalBottom = 672;  // the signal's reading
constexpr unsigned kSure = 0x5a9bd5;
constexpr unsigned kLabelled = 0x1f5fd0, kUnlabelled = 0xe8760a, kSearching = 0xd62728,
                   kLocked = 0x2ca02c;

struct Replayed {
  std::string out, err, svg;
  int status;
  long long pulses = -1, samples = -1;
};

Replayed replayWithPlot(const std::string& recording, const std::string& svgPath) {
  Replayed r;
  std::ostringstream out, err;
  refclock::ReplayOptions options;
  options.plotPath = svgPath;
  r.status = refclock::replayRecording(recording, out, err, options);
  r.out = out.str();
  r.err = err.str();
  r.svg = readAll(svgPath);
  std::smatch m;
  if (std::regex_search(r.out, m, std::regex("# (\\d+) pulses, (\\d+) samples\n$"))) {
    r.pulses = std::stoll(m[1]);
    r.samples = std::stoll(m[2]);
  }
  return r;
}

// The pulses drawn in the group `id`: as it says, and as its paths draw them.
long drawn(const std::string& svg, const std::string& id, long* said) {
  size_t at = svg.find("<g id=\"" + id + "\"");
  if (at == std::string::npos) return -1;
  size_t end = svg.find("</g>", at);
  std::smatch m;
  std::string head = svg.substr(at, svg.find('>', at) - at);
  *said = std::regex_search(head, m, std::regex("data-pulses=\"(\\d+)\"")) ? std::stol(m[1]) : -1;
  long lines = 0;
  for (size_t i = at; i < end; ++i) lines += svg[i] == 'v';
  return lines;
}

void expectSelfContainedXml(const std::string& svgPath, const std::string& svg) {
  std::string check = "xmllint --noout '" + svgPath + "'";
  EXPECT_EQ(std::system(check.c_str()), 0) << "not well-formed XML";
  for (const char* outside : {"<script", "href", "url(", "@import", "<image", "<foreignObject"}) {
    EXPECT_EQ(svg.find(outside), std::string::npos) << outside;
  }
}

// Twenty minutes of a clean receiver with spikes: searching first, then locked; the marks before
// the lock unlabelled, those after it labelled, the spikes glitches.
TEST(RecordingPlot, DrawsEveryPulseInItsClassAndBand) {
  REQUIRE_TOOL("xmllint", "libxml2-utils");
  REQUIRE_TOOL("chromium", "chromium");
  REQUIRE_TOOL("convert", "imagemagick");
  TempDir dir;
  std::string recording = dir.file("spiky.pulses"), svgPath = dir.file("spiky.svg");
  {
    std::ofstream file(recording);
    dcf77::Impairments im;
    im.glitchRate = 0.3;
    im.seed = 4;
    dcf77::recordPulses(utc(2026, 5, 4, 8, 0, 12.5), 20 * 60, im, {}, [&](double a, double b) {
      char line[64];
      std::snprintf(line, sizeof line, "%.6f %.6f\n", a, b);
      file << line;
    });
  }
  Replayed r = replayWithPlot(recording, svgPath);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_GT(r.samples, 900);
  expectSelfContainedXml(svgPath, r.svg);

  // The counts: the title's are the replay's own, and every pulse is drawn once.
  EXPECT_NE(
      r.svg.find(std::to_string(r.pulses) + " pulses, " + std::to_string(r.samples) + " samples"),
      std::string::npos);
  EXPECT_NE(r.svg.find("2026-05-04 08:00 to 2026-05-04 08:20 UTC"), std::string::npos);
  long total = 0;
  for (const char* id : {"labelled", "unlabelled", "glitches"}) {
    long said = 0;
    long lines = drawn(r.svg, id, &said);
    EXPECT_EQ(lines, said) << id;
    EXPECT_GT(lines, 0) << id;
    total += lines;
  }
  EXPECT_EQ(total, r.pulses);
  // Each sample's pulse is labelled, but perhaps the last: the file ends before its second is
  // judged.
  long labelled = 0;
  drawn(r.svg, "labelled", &labelled);
  EXPECT_GE(labelled, r.samples - 1);

  // The picture: the labelled pulses in the band from the phase to 200 ms after it, most of
  // the way across; the unlabelled ones before the lock, at the left; nothing but glitches below
  // 300 ms; the lock strip red at first, then green.
  Picture shot = screenshot(dir, svgPath);
  ASSERT_EQ(shot.width, 1600);
  int width = kRight - kLeft;
  int leftPart = kLeft + width / 10, rightHalf = kLeft + width / 2;
  EXPECT_GT(shot.count(rightHalf, rowOf(5), kRight, rowOf(95), kLabelled), 5000);
  EXPECT_GT(shot.count(kLeft, rowOf(5), leftPart, rowOf(95), kUnlabelled), 500);
  EXPECT_EQ(shot.count(kLeft, rowOf(5), kRight, rowOf(95), kUnlabelled) -
                shot.count(kLeft, rowOf(5), kLeft + width / 4, rowOf(95), kUnlabelled),
            0);
  EXPECT_EQ(shot.count(kLeft, rowOf(300), kRight, rowOf(890), kLabelled), 0);
  EXPECT_EQ(shot.count(kLeft, rowOf(300), kRight, rowOf(890), kUnlabelled), 0);
  EXPECT_GT(shot.count(kLeft, rowOf(300), kRight, rowOf(890), 0xb0b0b0, 60), 200);  // glitches
  EXPECT_GT(shot.count(kLeft, kStripTop, leftPart, kStripBottom, kSearching), 500);
  EXPECT_GT(shot.count(rightHalf, kStripTop, kRight, kStripBottom, kLocked), 10000);
  // The signal's own reading of seconds with a glitch in every third: mostly sure, some of
  // them to the top of its strip.
  EXPECT_NE(r.svg.find("<g id=\"signal\" data-seconds=\""), std::string::npos);
  EXPECT_GT(shot.count(rightHalf, kSignalTop, kRight, kSignalBottom, kSure), 15000);
  EXPECT_GT(shot.count(rightHalf, kSignalTop, kRight, kSignalTop + 8, kSure), 2000);
}

// Twenty minutes with five silent in the middle: the silence is shaded and labelled "no pulses",
// in the plot and over the lock strip, which would otherwise show the flywheel counting on; the
// axes have titles, the legend names the shade, and the title is the one given.
TEST(RecordingPlot, ASilenceIsDrawnAsNoPulsesBesideTitledAxes) {
  REQUIRE_TOOL("chromium", "chromium");
  REQUIRE_TOOL("convert", "imagemagick");
  TempDir dir;
  std::string recording = dir.file("quiet.pulses"), svgPath = dir.file("quiet.svg");
  const double start = utc(2026, 5, 4, 8, 0, 12.5);
  {
    std::ofstream file(recording);
    dcf77::recordPulses(start, 20 * 60, {}, {}, [&](double a, double b) {
      if (a > start + 600 && a < start + 900) return;
      char line[64];
      std::snprintf(line, sizeof line, "%.6f %.6f\n", a, b);
      file << line;
    });
  }
  std::ostringstream out, err;
  refclock::ReplayOptions options;
  options.plotPath = svgPath;
  options.title = "Kitchen window <east>";
  ASSERT_EQ(refclock::replayRecording(recording, out, err, options), 0) << err.str();
  std::string svg = readAll(svgPath);
  EXPECT_NE(svg.find("<title>Kitchen window &lt;east&gt;: 2026-05-04 08:00"), std::string::npos);
  EXPECT_NE(svg.find("data-stretches=\"1\""), std::string::npos);
  for (const char* words :
       {">no pulses</text>", ">time, UTC</text>",
        ">pulse start and end in the second, ms from its fitted phase</text>"}) {
    EXPECT_NE(svg.find(words), std::string::npos) << words;
  }
  // The middle of the silence, a quarter of the way in from either side.
  Picture shot = screenshot(dir, svgPath);
  double xScale = (kRight - kLeft) / (20.0 * 60);
  int from = kLeft + static_cast<int>((600 + 75 - 12) * xScale);
  int to = kLeft + static_cast<int>((900 - 75 - 12) * xScale);
  int area = (to - from) * (kStripBottom - kStripTop);
  EXPECT_GT(shot.count(from, kStripTop, to, kStripBottom, 0xa0a0a0, 8), area * 9 / 10);
  EXPECT_EQ(shot.count(from, rowOf(5), to, rowOf(95), kLabelled), 0);
  EXPECT_GT(shot.count(from, rowOf(300), to, rowOf(800), 0xe6e6e6, 4), (to - from) * 200);
}

// A picture that cannot be written is said at once, in one line, before the replay.
TEST(RecordingPlot, AnOutputThatCannotBeWrittenFailsInOneLine) {
  TempDir dir;
  std::string recording = dir.file("empty.pulses");
  std::ofstream(recording) << "";
  std::string svgPath = dir.file("absent/night.svg");
  Replayed r = replayWithPlot(recording, svgPath);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "sigclkd: cannot write \"" + svgPath + "\": No such file or directory\n");
}

// The shared night of real air: well under 10 MB, and the band, the lock strip and the hourly
// shares are there.
TEST(RecordingPlot, TheNightOfRealAirIsSmallAndShowsItsBand) {
  const std::string night = std::string(SIGCLK_RECORDINGS_DIR) + "/air-2017-08-19.pulses.gz";
  if (access(night.c_str(), R_OK) != 0) GTEST_SKIP() << "no recording " << night;
  REQUIRE_TOOL("xmllint", "libxml2-utils");
  REQUIRE_TOOL("chromium", "chromium");
  REQUIRE_TOOL("convert", "imagemagick");
  TempDir dir;
  std::string recording = dir.file("night.pulses"), svgPath = dir.file("night.svg");
  ASSERT_EQ(std::system(("gzip -dc '" + night + "' >'" + recording + "'").c_str()), 0);
  Replayed r = replayWithPlot(recording, svgPath);
  ASSERT_EQ(r.status, 0) << r.err;
  expectSelfContainedXml(svgPath, r.svg);
  EXPECT_LT(r.svg.size(), 10u << 20);
  std::printf("the night: %lld pulses, %lld samples, an SVG of %zu bytes\n", r.pulses, r.samples,
              r.svg.size());
  std::smatch m;
  std::string hourly = r.svg.substr(r.svg.find("<g id=\"hourly\""));
  EXPECT_TRUE(std::regex_search(hourly, m, std::regex(">9\\d %<"))) << "no hour above 90 %";
  Picture shot = screenshot(dir, svgPath);
  EXPECT_GT(shot.count(kLeft, rowOf(5), kRight, rowOf(95), kLabelled), 5000);
  EXPECT_GT(shot.count(kLeft, kStripTop, kRight, kStripBottom, kLocked), 1000);
  EXPECT_GT(shot.count(kLeft, kStripTop, kRight, kStripBottom, kSearching), 1000);
}

}  // namespace
