// The stream input as a wave-input device: the handle of an open stream, the
// thread that runs and reads its worker process (quillop-stream-in, over the
// stream reader of StreamReader.h: FFmpeg's parsing of network input never runs
// in the logger) and its delivery thread, which fills the queued buffers from
// what arrived, paced by the wall clock. A worker that ends or hangs (no record
// for 5 s) is a break of the stream like a server's: it is started again with the
// reconnect's backoff, told where the audio handed on ended, so that its first
// connection's burst is laid against it and nothing is recorded twice.
//
// Time: a buffer's samples are dated by when they reached the logger, the first
// after a break at its arrival and each one after it a sample's length later, and
// a buffer is handed over only once its last sample is due (plus a short allowance
// for the network's jitter): a server's burst on connect is recorded in real time,
// never faster. Audio that comes later than its schedule by more than that
// allowance starts a new schedule at its arrival, and the buffer that begins it is
// marked as following a break of the stream: the capture timeline counts the
// stretch without audio as a loss of the stream's at once.
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/FramedPipe.h"
#include "platform/LossMeter.h"
#include "platform/Messages.h"
#include "platform/ProgramFolder.h"
#include "platform/Seams.h"
#include "platform/StreamInput.h"
#include "platform/StreamReader.h"
#include "platform/StreamRecords.h"
#include "platform/WaveInSessions.h"
#include "platform/WorkerProcess.h"

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The allowance for the network's jitter: a buffer goes out this long after its
// last sample's time, and audio later than that by kSlipSeconds starts a new
// schedule. A stream that comes in pieces (an Ogg mount's pages of a second, HLS
// segments) widens it to a quarter more than the longest wait between pieces.
constexpr double kLeastJitterSeconds = 0.5;
constexpr double kMostJitterSeconds = 3;
constexpr double kSlipSeconds = 0.25;
// The reader holds off while more than this waits to be recorded.
constexpr double kMostWaitingSeconds = 30;
// The delivery thread looks again at least this often.
constexpr auto kLookInterval = std::chrono::milliseconds(20);
// The worker's executable, beside the logger's or on PATH.
constexpr const char* kWorkerName = "quillop-stream-in";

CaptureTime WallClockNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec};
}

double Seconds(SteadyClock::duration span) { return std::chrono::duration<double>(span).count(); }

class StreamSession final : public WaveInSession {
 public:
  StreamSession(std::int32_t handle, std::string url, stream::Format format, WaveInCallback callback,
                std::uint32_t instance, MessageSink* sink)
      : handle_(handle),
        url_(std::move(url)),
        redacted_(RedactedUrl(url_)),
        format_(format),
        callback_(callback),
        instance_(instance),
        sink_(sink),
        wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    reader_ = std::thread([this] { RunWorker(); });
    delivery_ = std::thread([this] { Deliver(); });
  }

  ~StreamSession() override {
    Abandon();
    if (wakeFd_ >= 0) close(wakeFd_);
  }
  StreamSession(const StreamSession&) = delete;
  StreamSession& operator=(const StreamSession&) = delete;

  void Add(WaveHeader& header) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(&header);
    wake_.notify_all();
  }
  void Start() override {
    std::lock_guard lock(mutex_);
    running_ = true;
    wake_.notify_all();
  }
  // Every queued buffer back, empty (a buffer is only ever filled whole).
  void Reset() override {
    std::vector<WaveHeader*> back;
    {
      std::lock_guard lock(mutex_);
      running_ = false;
      back.assign(queue_.begin(), queue_.end());
      queue_.clear();
    }
    for (WaveHeader* header : back) HandBack(*header, 0, {});
  }
  void Stop() override {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  bool Holds(const WaveHeader& header) override {
    std::lock_guard lock(mutex_);
    return std::find(queue_.begin(), queue_.end(), &header) != queue_.end();
  }
  BufferMarks TakeMarks(const WaveHeader& header) override {
    std::lock_guard lock(mutex_);
    const auto found = marks_.find(&header);
    if (found == marks_.end()) return {};
    BufferMarks marks = std::move(found->second);
    marks_.erase(found);
    return marks;
  }
  std::string Trouble() override {
    std::lock_guard lock(mutex_);
    return flowing_ ? std::string() : trouble_;
  }

  // Hands over every whole buffer of what arrived that is due by now, at once.
  void HandOverDue() override {
    Lock lock(mutex_);
    if (quit_ || !running_) return;
    handOverBy_ = SteadyClock::now();
    wake_.notify_all();
    handedOver_.wait_for(lock, std::chrono::seconds(2), [&] { return !handOverBy_ || quit_; });
    handOverBy_.reset();
  }

  bool End(bool handBack) override {
    if (handBack) Reset();
    Abandon();
    return true;
  }

  // Ends both threads and the worker.
  void Abandon() {
    {
      std::lock_guard lock(mutex_);
      if (quit_) return;
      quit_ = true;
      wake_.notify_all();
    }
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0) static_cast<void>(write(wakeFd_, &one, sizeof one));
    if (delivery_.joinable()) delivery_.join();
    if (reader_.joinable()) reader_.join();
  }

  // The worker's process, while one runs (tests and diagnostics).
  pid_t WorkerPid() {
    std::lock_guard lock(mutex_);
    return workerPid_;
  }

 private:
  // What the worker tells, on the reading thread.
  void Audio(const std::int16_t* samples, int frames, SteadyClock::time_point arrival) {
    std::lock_guard lock(mutex_);
    const auto now = arrival;
    if (lastArrival_ && flowing_) {
      const double wait = Seconds(now - *lastArrival_);
      if (wait * 1.25 > jitter_ && wait < kMostJitterSeconds * 2) jitter_ = std::min(kMostJitterSeconds, wait * 1.25);
    }
    lastArrival_ = now;
    if (fifo_.empty()) arrivals_.clear();
    arrivals_.emplace_back(written_, now);
    fifo_.insert(fifo_.end(), samples, samples + static_cast<std::size_t>(frames) * format_.channels);
    written_ += frames;
    wake_.notify_all();
  }
  void Title(const std::string& title) {
    std::lock_guard lock(mutex_);
    titles_.emplace_back(written_, title);
    Note("The stream " + Quoted(redacted_) + " says its title is now " + Quoted(title));
  }
  void Trouble(const std::string& why) {
    std::lock_guard lock(mutex_);
    flowing_ = false;
    trouble_ = why;
    if (why != toldTrouble_) {
      toldTrouble_ = why;
      Note("Audio capture from the stream " + Quoted(redacted_) + " failed (" + why + "); trying again" +
           (told_ ? "" : ", at once and then every half second, after a minute less often"));
      told_ = true;
    }
  }
  void Flowing(const std::string& what) {
    std::lock_guard lock(mutex_);
    if (!flowing_ && !toldTrouble_.empty()) {
      Note("Audio capture from the stream " + Quoted(redacted_) + " is receiving again (" + what + ")");
    } else if (!started_) {
      Note("Audio capture from the stream " + Quoted(redacted_) + ": " + what);
    }
    started_ = true;
    flowing_ = true;
    toldTrouble_.clear();
  }
  bool Quitting() {
    std::lock_guard lock(mutex_);
    return quit_;
  }
  // Waits while the audio not yet recorded exceeds what the input keeps (a
  // server that sends faster than real time): the worker waits in its pipe then.
  bool WaitForRoom() {
    std::unique_lock lock(mutex_);
    const auto most = static_cast<std::size_t>(kMostWaitingSeconds * format_.rate) * format_.channels;
    wake_.wait(lock, [&] { return quit_ || fifo_.size() < most; });
    return !quit_;
  }
  bool Pause(double seconds) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return quit_; });
    return !quit_;
  }

  // A record of the worker's; false when it makes no sense (the worker is broken).
  bool Take(const Frame& frame) {
    switch (frame.kind) {
      case stream::kAudioRecord: {
        const std::size_t frameBytes = format_.channels * sizeof(std::int16_t);
        if (frame.bytes.size() < sizeof(std::int64_t) || (frame.bytes.size() - sizeof(std::int64_t)) % frameBytes != 0)
          return false;
        std::int64_t arrivalNs = 0;
        std::memcpy(&arrivalNs, frame.bytes.data(), sizeof arrivalNs);
        const std::size_t frames = (frame.bytes.size() - sizeof arrivalNs) / frameBytes;
        samples_.resize(frames * format_.channels);
        std::memcpy(samples_.data(), frame.bytes.data() + sizeof arrivalNs, frames * frameBytes);
        // Both processes' steady clocks are the system's monotonic clock.
        SteadyClock::time_point arrival{std::chrono::duration_cast<SteadyClock::duration>(std::chrono::nanoseconds(arrivalNs))};
        arrival = std::min(arrival, SteadyClock::now());
        Audio(samples_.data(), static_cast<int>(frames), arrival);
        failures_ = 0;
        lateTries_ = 0;
        troubleSince_.reset();
        return true;
      }
      case stream::kTitleRecord:
        Title(WithoutCredentials(frame.bytes));
        return true;
      case stream::kTroubleRecord:
        Trouble(WithoutCredentials(frame.bytes));
        return true;
      case stream::kFlowingRecord:
        Flowing(WithoutCredentials(frame.bytes));
        return true;
      case stream::kResumeRecord:
        return stream::DecodeResume(frame.bytes, resume_);
      case stream::kAliveRecord:
        return true;
      default:
        return false;
    }
  }

  // A failure of the worker's own: said as a trouble of the stream's, and the
  // next start waits as a reconnect would.
  void WorkerFailed(const std::string& why) {
    if (!troubleSince_) troubleSince_ = SteadyClock::now();
    ++failures_;
    if (Seconds(SteadyClock::now() - *troubleSince_) >= 60) ++lateTries_;
    Trouble(WithoutCredentials(why));
  }

  // The reading thread: starts the worker, reads its records, and starts it
  // again when it ends or hangs.
  void RunWorker() {
    WorkerProcess worker;
    const std::vector<std::string> arguments = {std::to_string(format_.rate), std::to_string(format_.channels)};
    while (!Quitting()) {
      if (failures_ > 0 && !Pause(stream::RetryDelay(failures_, lateTries_))) break;
      const std::string program = FindProgram(kWorkerName, ProgramFolder());
      if (program.empty()) {
        WorkerFailed(std::string("the stream's worker ") + kWorkerName + " is not installed beside the logger or on PATH");
        continue;
      }
      // The URL on the worker's input: never in its arguments or environment.
      const std::string input = FrameBytes(stream::kUrlRecord, url_) +
                                FrameBytes(stream::kResumeRecord, stream::EncodeResume(resume_));
      if (const Result started = worker.Start(program, arguments, input); !started.Ok()) {
        WorkerFailed("the stream's worker cannot start: " + started.text);
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        workerPid_ = worker.Pid();
      }
      std::string why;
      bool ended = false;
      while (WaitForRoom()) {
        Frame frame;
        const FrameReader::Got got = worker.Next(frame, stream::kWorkerSilenceMs, wakeFd_);
        if (got == FrameReader::Got::kFrame) {
          if (Take(frame)) continue;
          why = "the stream's worker sent a record that makes no sense";
        } else if (got == FrameReader::Got::kWoken) {
          continue;  // quitting: WaitForRoom says so
        } else if (got == FrameReader::Got::kTimeout) {
          why = "stalled: the stream's worker sent nothing for " + std::to_string(stream::kWorkerSilenceMs / 1000) + " s";
        } else {
          ended = true;
        }
        break;
      }
      const std::string how = worker.End(500);
      {
        std::lock_guard lock(mutex_);
        workerPid_ = 0;
      }
      if (Quitting()) break;
      WorkerFailed(ended ? "the stream's worker ended (" + how + ")" : why);
    }
    worker.End(500);
  }

  using Lock = std::unique_lock<std::mutex>;

  void Note(const std::string& text) {
    if (sink_ != nullptr && !quit_) sink_->Note(text);
  }

  void HandBack(WaveHeader& header, std::uint32_t bytes, CaptureTime capturedAt) {
    header.dwBytesRecorded.store(bytes);
    header.CapturedAt.store(capturedAt, std::memory_order_relaxed);
    std::uint32_t flags = header.dwFlags.load();
    while (!header.dwFlags.compare_exchange_weak(flags, (flags & ~kWaveHeaderInQueue) | kWaveHeaderDone)) {
    }
    if (callback_ != nullptr) callback_(static_cast<std::uint32_t>(handle_), kWimData, instance_, 0, 0);
  }

  // The delivery thread: hands over a buffer once its last sample is due.
  void Deliver() {
    Lock lock(mutex_);
    while (!quit_) {
      if (!running_ || queue_.empty()) {
        HandedOver();
        // Not recording: what arrives meanwhile is let go, up to what the input keeps.
        if (!running_) Forget();
        wake_.wait_for(lock, kLookInterval * 5);
        continue;
      }
      WaveHeader* head = queue_.front();
      const std::uint32_t frameBytes = format_.channels * 2;
      const std::uint32_t frames = head->dwBufferLength / frameBytes;
      const auto now = SteadyClock::now();
      const std::size_t have = fifo_.size() / format_.channels;
      if (anchor_ && have < frames && Seconds(now - Due(frames)) > jitter_ + kSlipSeconds) {
        anchor_.reset();  // the stream ran dry: the next audio starts a new schedule
      }
      if (frames == 0 || have < frames) {
        HandedOver();
        wake_.wait_for(lock, kLookInterval);
        continue;
      }
      if (!anchor_) {
        // Dated by its arrival. A piece shorter than the buffer that came long
        // before the rest of it (what was left when a connection broke) keeps
        // its own time, and so does this one buffer; the next begins a schedule
        // of its own at the rest's arrival, after a break. Dated by the piece's
        // time, all after it would be handed over at once, seconds early.
        anchor_ = ArrivalOf(read_);
        const auto [restFrom, restAt] = ArrivalEntryOf(read_ + frames - 1);
        const double before = static_cast<double>(restFrom - read_) / format_.rate;
        oneBufferSchedule_ = Seconds(restAt - *anchor_) > before + jitter_ + kSlipSeconds;
        anchorFrames_ = read_;
        breakPending_ = read_ > 0;
      }
      const auto due = Due(frames);
      const auto handOver =
          due + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(jitter_));
      // Before a stop, what is due goes at once: no more lateness is waited for.
      if (now < handOver && !(handOverBy_ && due <= *handOverBy_)) {
        HandedOver();
        wake_.wait_until(lock, std::min(now + kLookInterval * 5, handOver));
        continue;
      }
      queue_.pop_front();
      const std::size_t samples = static_cast<std::size_t>(frames) * format_.channels;
      std::copy(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(samples),
                reinterpret_cast<std::int16_t*>(head->lpData));
      fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(samples));
      const std::int64_t first = read_;
      read_ += frames;
      while (arrivals_.size() > 1 && arrivals_[1].first <= read_) arrivals_.pop_front();
      BufferMarks marks;
      marks.streamBreak = std::exchange(breakPending_, false);
      while (!titles_.empty() && titles_.front().first < read_) {
        marks.title = titles_.front().second;
        titles_.pop_front();
      }
      static_cast<void>(first);
      if (!marks.title.empty() || marks.streamBreak) marks_[head] = marks;
      if (std::exchange(oneBufferSchedule_, false)) anchor_.reset();
      const CaptureTime at{WallClockNow().ns - std::chrono::duration_cast<std::chrono::nanoseconds>(now - due).count()};
      wake_.notify_all();  // room for the reader
      lock.unlock();
      HandBack(*head, frames * frameBytes, at);
      lock.lock();
    }
  }

  // A hand-over of what is due has handed over all it could.
  void HandedOver() {
    if (!handOverBy_) return;
    handOverBy_.reset();
    handedOver_.notify_all();
  }

  // When the buffer of `frames` that begins at read_ is due (its last sample's time).
  SteadyClock::time_point Due(std::uint32_t frames) const {
    const double offset = static_cast<double>(read_ - anchorFrames_ + frames) / format_.rate;
    return *anchor_ + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(offset));
  }

  // When the frame at `index` arrived.
  SteadyClock::time_point ArrivalOf(std::int64_t index) const { return ArrivalEntryOf(index).second; }
  // The piece that holds the frame at `index`: its first frame and when it arrived.
  std::pair<std::int64_t, SteadyClock::time_point> ArrivalEntryOf(std::int64_t index) const {
    for (auto it = arrivals_.rbegin(); it != arrivals_.rend(); ++it)
      if (it->first <= index) return *it;
    return arrivals_.empty() ? std::pair{index, SteadyClock::now()} : arrivals_.front();
  }

  // While not recording, audio older than what the input keeps goes.
  void Forget() {
    const auto most = static_cast<std::size_t>(kMostWaitingSeconds * format_.rate) * format_.channels / 2;
    if (fifo_.size() <= most) return;
    const std::size_t drop = (fifo_.size() - most) / format_.channels * format_.channels;
    fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(drop));
    read_ += static_cast<std::int64_t>(drop / format_.channels);
    anchor_.reset();
    wake_.notify_all();
  }

  const std::int32_t handle_;
  const std::string url_;
  const std::string redacted_;
  const stream::Format format_;
  const WaveInCallback callback_;
  const std::uint32_t instance_;
  MessageSink* const sink_;

  const int wakeFd_;  // written at the end, polled with the worker's records

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable handedOver_;
  std::optional<SteadyClock::time_point> handOverBy_;  // a hand-over of what is due by then, asked for
  std::deque<WaveHeader*> queue_;
  std::map<const WaveHeader*, BufferMarks> marks_;
  bool running_ = false;
  bool quit_ = false;
  pid_t workerPid_ = 0;
  // The reading thread's own: the worker's failures in a row (as the reader
  // counts its reconnects), and where the audio it handed on ended.
  int failures_ = 0;
  int lateTries_ = 0;
  std::optional<SteadyClock::time_point> troubleSince_;
  stream::ResumePoint resume_;
  std::vector<std::int16_t> samples_;
  // What arrived and waits (interleaved), its frame indexes on the stream and
  // when each piece arrived, and the titles by the frame they begin at.
  std::deque<std::int16_t> fifo_;
  std::int64_t written_ = 0;
  std::int64_t read_ = 0;
  std::deque<std::pair<std::int64_t, SteadyClock::time_point>> arrivals_;
  std::deque<std::pair<std::int64_t, std::string>> titles_;
  double jitter_ = kLeastJitterSeconds;
  std::optional<SteadyClock::time_point> lastArrival_;
  // The schedule: the frame it begins at and when that frame arrived.
  std::optional<SteadyClock::time_point> anchor_;
  std::int64_t anchorFrames_ = 0;
  bool breakPending_ = false;  // the next buffer begins a new schedule after a break
  bool oneBufferSchedule_ = false;  // the schedule ends after the buffer at its head
  // What the reader said.
  bool flowing_ = false;
  bool started_ = false;
  bool told_ = false;
  std::string trouble_ = "not connected yet";
  std::string toldTrouble_;

  std::thread reader_;
  std::thread delivery_;
};

class StreamWaveInDevice final : public WaveInSessions {
 public:
  explicit StreamWaveInDevice(std::string url) : url_(std::move(url)) {}

  // Any PCM format: the stream is resampled to it.
  std::int32_t GetDevCaps(WaveInCaps& caps) override {
    caps.dwFormats = 0xFFF;
    caps.wChannels = 2;
    return kNoError;
  }

  std::int32_t Open(std::int32_t& handle, const WaveFormatRecord& format, WaveInCallback callback,
                    std::uint32_t instance) override {
    if (!IsStreamUrl(url_)) {
      return Fail(kErrBadDeviceId, "The stream " + Quoted(RedactedUrl(url_)) + " is no http:// or https:// URL");
    }
    if (format.wFormatTag != 1 || format.wBitsPerSample != 16 || format.nChannels < 1 || format.nChannels > 2 ||
        format.nSamplesPerSec == 0 || format.nBlockAlign != format.nChannels * 2) {
      return Fail(kErrBadFormat, "The stream input records 16-bit PCM in one or two channels only");
    }
    const std::int32_t newHandle = NewHandle();
    if (callback != nullptr) callback(static_cast<std::uint32_t>(newHandle), kWimOpen, instance, 0, 0);
    Keep(newHandle,
         std::make_unique<StreamSession>(newHandle, url_, stream::Format{format.nSamplesPerSec, format.nChannels},
                                         callback, instance, Current().messages),
         callback, instance);
    handle = newHandle;
    return kNoError;
  }

  std::string SourceText() override { return "the stream " + Quoted(RedactedUrl(url_)); }
  std::string TroubleText() override { return FirstTrouble(); }

 private:
  std::string CodeText(std::int32_t code) override { return "Stream input error " + std::to_string(code); }

  const std::string url_;
};

}  // namespace

std::unique_ptr<WaveInDevice> MakeStreamWaveIn(const std::string& url) {
  return std::make_unique<StreamWaveInDevice>(url);
}

}  // namespace platform
