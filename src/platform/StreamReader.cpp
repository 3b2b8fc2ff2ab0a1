// The stream input's reader: see StreamReader.h. Two layers: `Bytes`, the
// stream's bytes across connections (the reconnect loop, the splice of a burst
// that repeats bytes already read, the ICY titles, the stall watch), and the
// demultiplexer and decoder over them (`Demux`), made anew whenever the bytes
// do not continue or stop making sense as audio.
#include "platform/StreamReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/StreamInput.h"

namespace platform::stream {
namespace {

using SteadyClock = std::chrono::steady_clock;

// No byte for this long counts as stalled: the connection is dropped and made anew.
constexpr double kStallSeconds = 5;
// An HLS demultiplexer fetches segments itself and waits between them.
constexpr double kPlaylistStallSeconds = 30;
// The bytes kept for laying a new connection's burst against (a 64 KB burst, and
// more on a mount with a larger one), and at most read to find the place.
constexpr std::size_t kHistoryBytes = std::size_t{768} * 1024;
constexpr std::size_t kSearchBytes = std::size_t{512} * 1024;
// A burst comes at once: what comes later than this after the first byte is live.
constexpr double kBurstSeconds = 1.5;
// Bytes that flow for this long and this much without decoding into audio are
// another format (a fallback mount inside the same response): probed again.
constexpr double kNoAudioSeconds = 1;
constexpr std::size_t kNoAudioBytes = std::size_t{16} * 1024;
constexpr int kIoBufferBytes = 16 * 1024;
// The last bytes of the audio handed on that a later reader lays its burst against.
constexpr std::size_t kResumeBytes = 1024;
constexpr std::int64_t kLatestBytes = 8192;
constexpr const char* kProtocols = "http,https,tls,tcp,crypto";

double Since(SteadyClock::time_point from) {
  return std::chrono::duration<double>(SteadyClock::now() - from).count();
}

// FFmpeg's own messages may quote a URL with its credentials: they are never
// printed; the last error of each thread is kept, without credentials, to say why.
thread_local std::string lastLibraryError;

void LibraryLog(void* avcl, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[1024];
  int prefix = 1;
  av_log_format_line2(avcl, level, format, args, line, sizeof line, &prefix);
  std::string text = WithoutCredentials(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (!text.empty()) lastLibraryError = std::move(text);
}

void QuietLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(LibraryLog); });
}

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Why a connection could not be opened, in the words of an engineer.
std::string OpenTrouble(int code) {
  switch (code) {
    case AVERROR_HTTP_NOT_FOUND:
      return "not found: the server answers 404 Not Found";
    case AVERROR_HTTP_FORBIDDEN:
    case AVERROR_HTTP_UNAUTHORIZED:
      return "refused: the server answers " + ErrorText(code).substr(ErrorText(code).find(' ') + 1);
    case AVERROR_HTTP_BAD_REQUEST:
    case AVERROR_HTTP_OTHER_4XX:
    case AVERROR_HTTP_SERVER_ERROR:
      return "refused: the server answers " + ErrorText(code);
    case AVERROR(ECONNREFUSED):
      return "refused: the connection is refused";
    default:
      break;
  }
  std::string detail = lastLibraryError.empty() ? ErrorText(code) : lastLibraryError;
  if (detail.find("resolve") != std::string::npos) return "not found: " + detail;
  return "cannot connect: " + detail;
}

// The stream's bytes across connections.
class Bytes {
 public:
  Bytes(std::string url, Listener& listener) : url_(std::move(url)), listener_(listener) {}
  ~Bytes() { CloseLink(); }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;

  // The AVIOContext read callback of the present demultiplexer.
  int Read(std::uint8_t* buffer, int size);

  static int ReadCallback(void* opaque, std::uint8_t* buffer, int size) {
    return static_cast<Bytes*>(opaque)->Read(buffer, size);
  }
  static int InterruptCallback(void* opaque) { return static_cast<Bytes*>(opaque)->Interrupted() ? 1 : 0; }

  bool Interrupted() {
    if (listener_.Quitting()) return true;
    const double limit = playlist_ ? kPlaylistStallSeconds : kStallSeconds;
    if (Since(progress_) > limit) {
      stalled_ = true;
      return true;
    }
    return false;
  }

  // A demultiplexer begins: where its byte positions count from.
  std::int64_t Begin() {
    endCurrent_ = false;
    demuxStart_ = offset_;
    return offset_ - (replayKept_ ? static_cast<std::int64_t>(replay_.size()) : 0);
  }
  // The demultiplexer decoded audio from bytes up to `end` (absolute; -1: unknown).
  void AudioFrom(std::int64_t end) {
    audioAt_ = SteadyClock::now();
    progress_ = audioAt_;
    bytesSinceAudio_ = 0;
    failures_ = 0;
    lateTries_ = 0;
    troubleSince_.reset();
    if (end >= 0) audioEnd_ = std::max(audioEnd_, end);
    reprobes_ = 0;
  }
  // Titles that came at or before `position` (absolute; -1: all of them).
  void TitlesUpTo(std::int64_t position) {
    while (!titles_.empty() && (position < 0 || titles_.front().first <= position)) {
      listener_.Title(titles_.front().second);
      titles_.pop_front();
    }
  }
  // The present demultiplexer failed to make audio of these bytes: the next one
  // is given the bytes after the last audio again (another format may begin there).
  void Reprobe() {
    // The first time from where the audio ended (the demultiplexer read ahead of
    // it), then only the latest bytes, so that each try gets further.
    const std::int64_t from =
        reprobes_ == 0 ? std::max(audioEnd_, offset_ - kLatestBytes * 8) : offset_ - kLatestBytes;
    ++reprobes_;
    const std::int64_t start = std::max(from, historyStart_);
    if (start < offset_) replay_.assign(history_.end() - (offset_ - start), history_.end());
    replayKept_ = true;
    reprobe_ = false;
    bytesSinceAudio_ = 0;
    audioAt_ = SteadyClock::now();
  }
  // The demultiplexer could not be made over these bytes: the connection is dropped.
  void Drop(const std::string& why) {
    CloseLink();
    replay_.clear();
    Fail(why);
  }
  bool WantsReprobe() const { return reprobe_; }
  // A reader before this one made audio of bytes that ended with `tail`: the
  // first connection goes on after them where its burst holds them.
  void Seed(const std::string& tail) {
    history_.assign(tail.begin(), tail.end());
    offset_ = static_cast<std::int64_t>(history_.size());
    audioEnd_ = offset_;
    seeded_ = !history_.empty();
  }
  // The last bytes that made audio (at most `bytes` of them).
  std::string AudioTail(std::size_t bytes) const {
    const std::int64_t end = std::min(audioEnd_, offset_);
    const std::int64_t begin = std::max(historyStart_, end - static_cast<std::int64_t>(bytes));
    if (end - begin < 64) return {};
    return std::string(history_.begin() + (begin - historyStart_), history_.begin() + (end - historyStart_));
  }
  // The present demultiplexer made audio: decoding it no longer fails.
  bool Playlist() const { return playlist_; }
  // An HLS demultiplexer made its own progress (a packet).
  void Progress() { progress_ = SteadyClock::now(); }
  // The demultiplexer ended without cause seen here (an HLS playlist that ended):
  // the next one connects anew, after the usual wait.
  void Ended(const std::string& why) {
    CloseLink();
    replay_.clear();
    Fail(why);
  }

 private:
  bool Connect();
  // A new connection: where its bytes continue the old ones. False when they don't.
  bool Continue(bool search);
  void CloseLink() {
    if (link_ != nullptr) avio_closep(&link_);
    link_ = nullptr;
  }
  void Keep(const std::uint8_t* data, int size) {
    history_.insert(history_.end(), data, data + size);
    offset_ += size;
    if (history_.size() > 2 * kHistoryBytes) {
      const std::size_t drop = history_.size() - kHistoryBytes;
      history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
      historyStart_ += static_cast<std::int64_t>(drop);
    }
  }
  void CheckTitle();
  void Fail(const std::string& why) {
    if (!troubleSince_) troubleSince_ = SteadyClock::now();
    ++failures_;
    if (Since(*troubleSince_) >= 60) ++lateTries_;
    listener_.Trouble(why);
  }
  int Serve(std::uint8_t* buffer, int size) {
    const int n = static_cast<int>(std::min<std::size_t>(replay_.size(), static_cast<std::size_t>(size)));
    std::memcpy(buffer, replay_.data(), static_cast<std::size_t>(n));
    replay_.erase(replay_.begin(), replay_.begin() + n);
    if (!replayKept_) Keep(buffer, n);
    return n;
  }

  const std::string url_;
  Listener& listener_;
  AVIOContext* link_ = nullptr;
  bool playlist_ = false;    // the link carries an HLS playlist
  bool endCurrent_ = false;  // the present demultiplexer is given no more bytes
  bool replayKept_ = false;  // the bytes to replay are in history_ already
  std::int64_t demuxStart_ = 0;  // offset_ when the present demultiplexer began
  int lateTries_ = 0;            // failures after the first minute of trouble
  bool stalled_ = false;
  bool seeded_ = false;  // the first connection goes on after bytes a reader before this one read
  bool reprobe_ = false;
  int reprobes_ = 0;
  int failures_ = 0;
  std::optional<SteadyClock::time_point> troubleSince_;
  SteadyClock::time_point progress_ = SteadyClock::now();
  SteadyClock::time_point audioAt_ = SteadyClock::now();
  std::size_t bytesSinceAudio_ = 0;
  // Every byte served to a demultiplexer, the last of them kept.
  std::vector<std::uint8_t> history_;
  std::int64_t historyStart_ = 0;  // the absolute position of history_'s first byte
  std::int64_t offset_ = 0;        // bytes served so far
  std::int64_t audioEnd_ = 0;      // the end of the bytes that made audio
  std::vector<std::uint8_t> replay_;  // bytes to serve before the link's
  std::string lastIcy_;
  std::deque<std::pair<std::int64_t, std::string>> titles_;
};

bool Bytes::Connect() {
  while (!listener_.Quitting()) {
    if (failures_ > 0) {
      if (!listener_.Pause(RetryDelay(failures_, lateTries_))) return false;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "icy", "1", 0);
    av_dict_set(&options, "user_agent", "Quillop/" QUILLOP_VERSION, 0);
    av_dict_set(&options, "protocol_whitelist", kProtocols, 0);
    av_dict_set(&options, "reconnect", "0", 0);
    av_dict_set(&options, "seekable", "0", 0);
    const AVIOInterruptCB interrupt{&Bytes::InterruptCallback, this};
    progress_ = SteadyClock::now();
    stalled_ = false;
    playlist_ = false;
    lastLibraryError.clear();
    lastIcy_.clear();
    const int err = avio_open2(&link_, url_.c_str(), AVIO_FLAG_READ, &interrupt, &options);
    av_dict_free(&options);
    if (err >= 0) {
      // Time to make audio counts from the connection.
      audioAt_ = SteadyClock::now();
      bytesSinceAudio_ = 0;
      return true;
    }
    link_ = nullptr;
    if (listener_.Quitting()) return false;
    Fail(stalled_ ? "stalled: no answer for " + std::to_string(static_cast<int>(kStallSeconds)) + " s"
                  : OpenTrouble(err));
  }
  return false;
}

// The burst of a new connection is read until it holds the old bytes' end, for
// as long as it comes at once (`search`; else only its first bytes). Found: the
// bytes after it are served and the old demultiplexer goes on. Not found: what
// was read is served to a new one.
bool Bytes::Continue(bool search) {
  std::vector<std::uint8_t> fresh;
  const auto first = SteadyClock::now();
  std::string old;
  const std::size_t tail = std::min<std::size_t>(history_.size(), 4096);
  old.assign(history_.end() - static_cast<std::ptrdiff_t>(tail), history_.end());
  long long at = -1;
  std::uint8_t chunk[16 * 1024];
  while (fresh.size() < kSearchBytes) {
    const int n = avio_read_partial(link_, chunk, sizeof chunk);
    if (n <= 0) break;
    progress_ = SteadyClock::now();
    fresh.insert(fresh.end(), chunk, chunk + n);
    CheckTitle();
    if (fresh.size() == static_cast<std::size_t>(n)) {
      // An HLS playlist is read by its own demultiplexer, never spliced.
      std::string_view start(reinterpret_cast<const char*>(fresh.data()), std::min<std::size_t>(fresh.size(), 16));
      if (start.substr(0, 3) == "\xEF\xBB\xBF") start.remove_prefix(3);
      if (start.rfind("#EXTM3U", 0) == 0) {
        playlist_ = true;
        break;
      }
    }
    if (!search || old.size() < 64) break;
    at = ContinuationOf(old, std::string(fresh.begin(), fresh.end()));
    if (at >= 0 || Since(first) > kBurstSeconds) break;
  }
  replayKept_ = false;
  if (at >= 0) {
    replay_.assign(fresh.begin() + at, fresh.end());
    return true;
  }
  replay_ = std::move(fresh);
  return false;
}

void Bytes::CheckTitle() {
  std::uint8_t* value = nullptr;
  if (av_opt_get(link_, "icy_metadata_packet", AV_OPT_SEARCH_CHILDREN, &value) < 0 || value == nullptr) return;
  std::string block(reinterpret_cast<const char*>(value));
  av_free(value);
  if (block == lastIcy_) return;
  lastIcy_ = block;
  // An empty title (a fresh connection's first block) says nothing new.
  if (std::string title = IcyTitle(block); !title.empty()) titles_.emplace_back(offset_, std::move(title));
}

int Bytes::Read(std::uint8_t* buffer, int size) {
  if (endCurrent_) return AVERROR_EOF;
  if (!replay_.empty()) return Serve(buffer, size);
  for (;;) {
    if (listener_.Quitting()) return AVERROR_EXIT;
    if (link_ == nullptr) {
      // A demultiplexer that has read nothing yet takes the new bytes as they
      // are; one under way goes on only where they continue its own.
      const bool fresh = offset_ == demuxStart_ || history_.empty();
      if (!Connect()) return AVERROR_EXIT;
      const bool continues = Continue(!fresh || std::exchange(seeded_, false));
      if (!fresh && !continues) {
        endCurrent_ = true;
        return AVERROR_EOF;
      }
      if (!replay_.empty()) return Serve(buffer, size);
      continue;
    }
    const int n = avio_read_partial(link_, buffer, size);
    if (n > 0) {
      progress_ = SteadyClock::now();
      Keep(buffer, n);
      CheckTitle();
      bytesSinceAudio_ += static_cast<std::size_t>(n);
      if (!playlist_ && bytesSinceAudio_ > kNoAudioBytes && Since(audioAt_) > kNoAudioSeconds) {
        reprobe_ = true;
        endCurrent_ = true;
      }
      return n;
    }
    if (n == 0) continue;
    if (listener_.Quitting()) return AVERROR_EXIT;
    CloseLink();
    if (playlist_) {
      endCurrent_ = true;  // a playlist's response simply ends
      return AVERROR_EOF;
    }
    // A server that closes its end mid-stream is an input/output error to the library.
    Fail(stalled_ ? "stalled: no data for " + std::to_string(static_cast<int>(kStallSeconds)) + " s"
         : n == AVERROR_EOF || n == AVERROR(EIO) ? std::string("the server closed the connection")
                                                 : "the connection failed: " + ErrorText(n));
  }
}

// The resampler to the logger's format, made anew whenever the decoded format changes.
class Resampler {
 public:
  explicit Resampler(Format target) : target_(target) {}
  ~Resampler() { swr_free(&swr_); }
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Converts one decoded frame and hands it on; false when it cannot.
  bool Convert(const AVFrame& frame, Listener& listener) {
    AVChannelLayout layout{};
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame.ch_layout.nb_channels <= 0) {
      av_channel_layout_default(&layout, frame.ch_layout.nb_channels > 0 ? frame.ch_layout.nb_channels : 1);
    } else {
      av_channel_layout_copy(&layout, &frame.ch_layout);
    }
    if (swr_ == nullptr || frame.sample_rate != inRate_ || frame.format != inFormat_ ||
        av_channel_layout_compare(&layout, &inLayout_) != 0) {
      Flush(listener);
      if (!Make(layout, frame.sample_rate, static_cast<AVSampleFormat>(frame.format))) {
        av_channel_layout_uninit(&layout);
        return false;
      }
    }
    av_channel_layout_uninit(&layout);
    const int room = swr_get_out_samples(swr_, frame.nb_samples);
    if (room <= 0) return true;
    out_.resize(static_cast<std::size_t>(room) * target_.channels);
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(out_.data());
    const int got = swr_convert(swr_, &out, room, const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
    if (got > 0) listener.Audio(out_.data(), got);
    return got >= 0;
  }

  // What the resampler still holds (at a change of format).
  void Flush(Listener& listener) {
    if (swr_ == nullptr) return;
    const int room = swr_get_out_samples(swr_, 0);
    if (room > 0) {
      out_.resize(static_cast<std::size_t>(room) * target_.channels);
      std::uint8_t* out = reinterpret_cast<std::uint8_t*>(out_.data());
      const int got = swr_convert(swr_, &out, room, nullptr, 0);
      if (got > 0) listener.Audio(out_.data(), got);
    }
    swr_free(&swr_);
  }

 private:
  bool Make(AVChannelLayout& layout, int rate, AVSampleFormat format) {
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, static_cast<int>(target_.channels));
    int err = swr_alloc_set_opts2(&swr_, &outLayout, AV_SAMPLE_FMT_S16, static_cast<int>(target_.rate), &layout,
                                  format, rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    if (err < 0) return false;
    // Mono from stereo is the mean of the two, stereo from mono the same in both
    // (the library's own matrices take 3 dB off).
    if (layout.nb_channels == 2 && target_.channels == 1) {
      const double mean[] = {0.5, 0.5};
      swr_set_matrix(swr_, mean, 2);
    } else if (layout.nb_channels == 1 && target_.channels == 2) {
      const double both[] = {1.0, 1.0};
      swr_set_matrix(swr_, both, 1);
    }
    err = swr_init(swr_);
    if (err < 0) {
      swr_free(&swr_);
      return false;
    }
    inRate_ = rate;
    inFormat_ = format;
    av_channel_layout_uninit(&inLayout_);
    av_channel_layout_copy(&inLayout_, &layout);
    return true;
  }

  const Format target_;
  SwrContext* swr_ = nullptr;
  int inRate_ = 0;
  int inFormat_ = -1;
  AVChannelLayout inLayout_{};
  std::vector<std::int16_t> out_;
};

// The title from the metadata a demultiplexer updated (Ogg comments, HLS ID3).
std::string MetadataTitle(AVDictionary* metadata) {
  const AVDictionaryEntry* title = av_dict_get(metadata, "title", nullptr, 0);
  if (title == nullptr || title->value[0] == '\0') return {};
  const AVDictionaryEntry* artist = av_dict_get(metadata, "artist", nullptr, 0);
  if (artist == nullptr || artist->value[0] == '\0') return title->value;
  return std::string(artist->value) + " - " + title->value;
}

// What HLS segments after a reconnect repeat: packets before this are skipped.
struct PlaylistPosition {
  std::int64_t end = AV_NOPTS_VALUE;  // AV_TIME_BASE units
};

// One demultiplexer and decoder over the bytes, until they end or stop making audio.
void Demux(const std::string& url, Bytes& bytes, Resampler& resampler, PlaylistPosition& playlist, Listener& listener) {
  std::uint8_t* ioBuffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
  AVIOContext* io = avio_alloc_context(ioBuffer, kIoBufferBytes, 0, &bytes, &Bytes::ReadCallback, nullptr, nullptr);
  if (io == nullptr) {
    av_free(ioBuffer);
    listener.Pause(1);
    return;
  }
  io->seekable = 0;
  const std::int64_t base = bytes.Begin();
  AVFormatContext* format = avformat_alloc_context();
  format->pb = io;
  format->interrupt_callback = {&Bytes::InterruptCallback, &bytes};
  format->probesize = std::int64_t{64} * 1024;
  format->max_analyze_duration = std::int64_t{2} * AV_TIME_BASE;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", kProtocols, 0);
  av_dict_set(&options, "user_agent", "Quillop/" QUILLOP_VERSION, 0);
  lastLibraryError.clear();
  int err = avformat_open_input(&format, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int audio = -1;
  const auto cleanUp = [&] {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  };
  if (err < 0) {
    if (listener.Quitting()) return cleanUp();
    if (bytes.WantsReprobe()) {
      bytes.Reprobe();
    } else {
      bytes.Drop("the server sends no audio stream known here (" +
                 (lastLibraryError.empty() ? ErrorText(err) : lastLibraryError) + ")");
    }
    return cleanUp();
  }
  err = avformat_find_stream_info(format, nullptr);
  const AVCodec* codec = nullptr;
  if (err >= 0) audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (audio >= 0 && codec != nullptr) {
    decoder = avcodec_alloc_context3(codec);
    if (decoder == nullptr || avcodec_parameters_to_context(decoder, format->streams[audio]->codecpar) < 0 ||
        avcodec_open2(decoder, codec, nullptr) < 0) {
      audio = -1;
    }
  }
  if (audio < 0 || codec == nullptr) {
    if (listener.Quitting()) return cleanUp();
    if (bytes.WantsReprobe()) {
      bytes.Reprobe();
    } else {
      bytes.Drop("no audio in the stream it sends");
    }
    return cleanUp();
  }
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (static_cast<int>(i) != audio) format->streams[i]->discard = AVDISCARD_ALL;
  AVStream* stream = format->streams[audio];
  const bool hls = std::strstr(format->iformat->name, "hls") != nullptr;
  bool flowing = false;
  const auto what = [&] {
    return std::string(codec->name) + ", " + std::to_string(decoder->sample_rate) + " Hz, " +
           std::to_string(decoder->ch_layout.nb_channels) + (decoder->ch_layout.nb_channels == 1 ? " channel" : " channels");
  };
  // The frames the decoder has ready, handed on; how many.
  const auto drain = [&] {
    int frames = 0;
    while (avcodec_receive_frame(decoder, frame) == 0) {
      if (resampler.Convert(*frame, listener)) {
        ++frames;
        if (!flowing) listener.Flowing(what());
        flowing = true;
      }
      av_frame_unref(frame);
    }
    return frames;
  };
  while (!listener.Quitting()) {
    if (!listener.WaitForRoom()) break;
    err = av_read_frame(format, packet);
    if (err < 0) break;
    if (packet->stream_index != audio) {
      av_packet_unref(packet);
      continue;
    }
    if (hls) {
      bytes.Progress();
      // Segments already decoded before a reconnect come again from the live playlist.
      if (packet->pts != AV_NOPTS_VALUE) {
        const std::int64_t at = av_rescale_q(packet->pts, stream->time_base, AV_TIME_BASE_Q);
        const std::int64_t end = at + av_rescale_q(packet->duration, stream->time_base, AV_TIME_BASE_Q);
        const bool seen = playlist.end != AV_NOPTS_VALUE && at < playlist.end - AV_TIME_BASE / 100 &&
                          at > playlist.end - 120LL * AV_TIME_BASE;
        if (seen) {
          av_packet_unref(packet);
          continue;
        }
        playlist.end = std::max(end, playlist.end == AV_NOPTS_VALUE ? end : playlist.end);
      }
    }
    const std::int64_t position = packet->pos >= 0 ? base + packet->pos + packet->size : -1;
    bytes.TitlesUpTo(hls ? -1 : position);
    // Garbage or a truncated frame is refused by the decoder and skipped.
    if (avcodec_send_packet(decoder, packet) >= 0 && drain() > 0) {
      bytes.AudioFrom(position);
      ResumePoint point;
      if (hls) {
        point.playlistEnd = playlist.end;
      } else if (position >= 0) {
        point.tail = bytes.AudioTail(kResumeBytes);
      }
      if (!point.tail.empty() || point.playlistEnd != INT64_MIN) listener.Resume(point);
    }
    av_packet_unref(packet);
    if ((stream->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED) != 0 ||
        (format->event_flags & AVFMT_EVENT_FLAG_METADATA_UPDATED) != 0) {
      stream->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
      format->event_flags &= ~AVFMT_EVENT_FLAG_METADATA_UPDATED;
      std::string title = MetadataTitle(stream->metadata);
      if (title.empty()) title = MetadataTitle(format->metadata);
      if (!title.empty()) listener.Title(title);
    }
  }
  if (!listener.Quitting()) {
    // What the decoder still holds belongs to the stream.
    avcodec_send_packet(decoder, nullptr);
    drain();
    if (bytes.WantsReprobe()) {
      bytes.Reprobe();
    } else if (hls) {
      bytes.Ended(err == AVERROR_EOF ? "the playlist ended" : "the playlist failed: " + ErrorText(err));
    }
  }
  cleanUp();
}

}  // namespace

std::string IcyTitle(const std::string& block) {
  const std::string key = "StreamTitle='";
  const std::size_t begin = block.find(key);
  if (begin == std::string::npos) return {};
  const std::size_t from = begin + key.size();
  std::size_t end = block.find("';", from);
  if (end == std::string::npos) end = block.rfind('\'');
  if (end == std::string::npos || end < from) end = block.size();
  std::string raw = block.substr(from, end - from);
  // Valid UTF-8 stays; anything else is Latin-1.
  bool utf8 = true;
  for (std::size_t i = 0; i < raw.size() && utf8;) {
    const auto c = static_cast<unsigned char>(raw[i]);
    const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > raw.size()) {
      utf8 = false;
      break;
    }
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(raw[i + k]) & 0xC0) != 0x80) utf8 = false;
    i += length;
  }
  std::string title;
  if (utf8) {
    title = std::move(raw);
  } else {
    for (const char c : raw) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80) {
        title += c;
      } else {
        title += static_cast<char>(0xC0 | (byte >> 6));
        title += static_cast<char>(0x80 | (byte & 0x3F));
      }
    }
  }
  while (!title.empty() && title.back() == ' ') title.pop_back();
  while (!title.empty() && title.front() == ' ') title.erase(title.begin());
  return title;
}

long long ContinuationOf(const std::string& old, const std::string& fresh) {
  const std::size_t needle = std::min<std::size_t>(old.size(), 4096);
  if (needle < 64) return -1;
  const std::string_view tail(old.data() + old.size() - needle, needle);
  const std::size_t at = std::string_view(fresh).find(tail);
  if (at == std::string_view::npos) return -1;
  return static_cast<long long>(at) + static_cast<long long>(needle);
}

void RunReader(const std::string& url, const std::string& /*redacted*/, Format target, Listener& listener,
               const ResumePoint& from) {
  QuietLibraryOnce();
  Bytes bytes(url, listener);
  bytes.Seed(from.tail);
  Resampler resampler(target);
  PlaylistPosition playlist;
  if (from.playlistEnd != INT64_MIN) playlist.end = from.playlistEnd;
  while (!listener.Quitting()) {
    Demux(url, bytes, resampler, playlist, listener);
    if (bytes.Playlist() == false) playlist = {};
  }
}

}  // namespace platform::stream
