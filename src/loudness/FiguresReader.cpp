// Reading the figures by descriptor and in pieces: a bisection on frame times to
// enter a day's file near a stretch's start, one StretchSum for the stretch, points
// filled as the steps pass.
#include "loudness/FiguresReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <deque>
#include <optional>

#include "loudness/Figures.h"
#include "platform/FolderListing.h"
#include "storage/RecordingNames.h"

namespace loudness {
namespace {

constexpr std::size_t kPieceBytes = 65536;
constexpr double kTimeSlack = 0.001;   // as Summarize takes a step into a stretch
constexpr double kFrameReach = 30.0;   // a frame's steps lie within this of its time (255 steps: 25.5 s)
constexpr double kReadPast = 60.0;     // a file is read this far past the stretch's end
constexpr double kNowAge = 10.0;       // a last step older than this: nothing is measuring

// A descriptor closed with its owner.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }

 private:
  int fd_;
};

int DayKey(int year, int month, int day) { return year * 10000 + month * 100 + day; }

std::tm LocalTm(double time) {
  const auto t = static_cast<std::time_t>(std::floor(time));
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

int LocalDayKey(double time) {
  const std::tm local = LocalTm(time);
  return DayKey(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string DayFolderName(double time) {
  const std::tm local = LocalTm(time);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// A day folder's figures file, opened relative to the log folder, never through a
// link and only when it is a regular file; its size in *size.
int OpenFigures(int logFolderFd, const std::string& day, std::uint64_t* size) {
  const Fd folder(::openat(logFolderFd, day.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.Get() < 0) return -1;
  const int fd = ::openat(folder.Get(), kFiguresFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  if (fd < 0) return -1;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  *size = static_cast<std::uint64_t>(info.st_size);
  return fd;
}

// The first whole frame at or after `offset` (within the next few KB).
std::optional<FoundFrame> FrameFrom(int fd, std::uint64_t offset) {
  std::string bytes(8192 + LargestFrameBytes(), '\0');
  const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  if (got <= 0) return std::nullopt;
  std::optional<FoundFrame> found = FindFrame(std::string_view(bytes.data(), static_cast<std::size_t>(got)));
  if (found) found->offset += offset;
  return found;
}

// Where to begin reading a file for steps from `from` on: a frame that begins before
// it by more than a frame can hold, found by bisection on the frames' times; 0 when
// the file begins later.
std::uint64_t Entry(int fd, std::uint64_t size, double from) {
  std::uint64_t low = 0, high = size;
  while (high - low > 2 * kPieceBytes) {
    const std::uint64_t middle = low + (high - low) / 2;
    const std::optional<FoundFrame> frame = FrameFrom(fd, middle);
    if (!frame || frame->time >= from - kFrameReach)
      high = middle;
    else
      low = frame->offset;
  }
  return low;
}

}  // namespace

void ScanFigures(int logFolderFd, double from, double to, const FrameDecoder::StepHandler& each,
                 std::vector<std::string>* notes, const std::function<void(const std::string& day)>& progress) {
  const int firstKey = LocalDayKey(from - 86400.0);
  const int lastKey = LocalDayKey(to);
  std::vector<std::string> days;
  for (const std::string& name : platform::ListFolder(logFolderFd).names) {
    const auto day = names::ParseDayFolderName(name);
    if (!day) continue;
    const int key = DayKey(day->year, day->month, day->day);
    if (key >= firstKey && key <= lastKey) days.push_back(name);
  }
  std::sort(days.begin(), days.end());
  std::string piece(kPieceBytes, '\0');
  for (const std::string& day : days) {
    if (progress) progress(day);
    std::uint64_t size = 0;
    const Fd file(OpenFigures(logFolderFd, day, &size));
    if (file.Get() < 0) continue;
    std::uint64_t offset = Entry(file.Get(), size, from);
    bool past = false;
    FrameDecoder decoder(
        day + "/" + kFiguresFileName,
        [&](const Step& step, std::uint32_t rate) {
          if (step.time > to + kReadPast) past = true;
          each(step, rate);
        },
        notes, offset);
    while (!past) {
      const ssize_t got = ::pread(file.Get(), piece.data(), piece.size(), static_cast<off_t>(offset));
      if (got <= 0) break;
      decoder.Feed(piece.data(), static_cast<std::size_t>(got));
      offset += static_cast<std::uint64_t>(got);
    }
    if (!past) decoder.Finish();
  }
}

RangeFigures ReadRange(int logFolderFd, double from, double to, double step) {
  RangeFigures range;
  if (step > 0) {
    const auto count = static_cast<std::size_t>(std::max(0.0, std::ceil((to - from) / step - 1e-9)));
    range.points.resize(count);
    for (std::size_t i = 0; i < count; ++i) range.points[i].from = from + static_cast<double>(i) * step;
  }
  StretchSum sum;
  ScanFigures(
      logFolderFd, from, to,
      [&](const Step& s, std::uint32_t) {
        // The steps Summarize takes into [from, to).
        if (s.time < from - kTimeSlack || s.time > to - kStepSeconds + kTimeSlack) return;
        sum.Add(s);
        if (range.points.empty()) return;
        const double index = std::floor((s.time - from + kTimeSlack) / step);
        Point& p = range.points[static_cast<std::size_t>(
            std::clamp(index, 0.0, static_cast<double>(range.points.size() - 1)))];
        p.seconds += kStepSeconds;
        p.maxMomentary = std::max(p.maxMomentary, s.maxMomentary);
        if (s.maxMomentary > kNoLevel)
          p.minMomentary = p.minMomentary > kNoLevel ? std::min(p.minMomentary, s.maxMomentary) : s.maxMomentary;
        p.maxShortTerm = std::max(p.maxShortTerm, s.maxShortTerm);
        for (int c = 0; c < s.channels && c < kMaxChannels; ++c) {
          p.samplePeak = std::max(p.samplePeak, s.samplePeak[c]);
          p.truePeak = std::max(p.truePeak, s.truePeak[c]);
        }
      },
      &range.notes);
  range.summary = sum.Result();
  return range;
}

LevelNow ReadLevelNow(int logFolderFd, double now) {
  // The last 30 steps stored in the folder of today or, just after midnight, of the
  // day before (a frame is filed under its first step's day).
  std::deque<Step> last;
  for (const double day : {now - 86400.0, now}) {
    std::uint64_t size = 0;
    const Fd file(OpenFigures(logFolderFd, DayFolderName(day), &size));
    if (file.Get() < 0) continue;
    const std::uint64_t tail = std::min<std::uint64_t>(size, 8192 + LargestFrameBytes());
    std::string bytes(tail, '\0');
    const ssize_t got = ::pread(file.Get(), bytes.data(), bytes.size(), static_cast<off_t>(size - tail));
    if (got <= 0) continue;
    // The tail begins inside a frame: its bytes are passed over as the decoder searches.
    FrameDecoder decoder(
        {},
        [&last](const Step& step, std::uint32_t) {
          if (!last.empty() && step.time < last.back().time) return;
          last.push_back(step);
          if (last.size() > 30) last.pop_front();
        },
        nullptr);
    decoder.Feed(bytes.data(), static_cast<std::size_t>(got));
    decoder.Finish();
  }
  LevelNow level;
  if (last.empty()) return level;
  level.at = last.back().time + kStepSeconds;
  level.measuring = now - level.at <= kNowAge && level.at - now <= kNowAge;
  if (!level.measuring) return level;
  // The run of steps without a break that ends with the last one.
  std::size_t run = 1;
  while (run < last.size()) {
    const Step& later = last[last.size() - run];
    const Step& earlier = last[last.size() - run - 1];
    if (!later.continues || std::fabs(later.time - earlier.time - kStepSeconds) >= 0.15) break;
    ++run;
  }
  const auto mean = [&last](std::size_t steps) {
    double sum = 0;
    for (std::size_t i = last.size() - steps; i < last.size(); ++i) sum += last[i].energy;
    return sum / static_cast<double>(steps);
  };
  if (run >= 4) level.momentary = LoudnessOf(mean(4));
  if (run >= 30) level.shortTerm = LoudnessOf(mean(30));
  for (std::size_t i = last.size() - std::min<std::size_t>(run, 10); i < last.size(); ++i) {
    for (int c = 0; c < last[i].channels && c < kMaxChannels; ++c) {
      level.samplePeak = std::max(level.samplePeak, last[i].samplePeak[c]);
      level.truePeak = std::max(level.truePeak, last[i].truePeak[c]);
    }
  }
  return level;
}

}  // namespace loudness
