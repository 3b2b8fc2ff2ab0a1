// libavformat opens and demuxes, libavcodec decodes, libswresample mixes and resamples.
#include "platform/AudioFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstdio>
#include <memory>

namespace platform {
namespace {

std::string AvText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

struct FormatCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecCloser {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct ResamplerCloser {
  void operator()(SwrContext* context) const { swr_free(&context); }
};
struct FrameCloser {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketCloser {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

}  // namespace

DecodedFile DecodeToMono(const std::string& path, int rate, double maxSeconds) {
  DecodedFile file;
  const auto fail = [&](const std::string& text) {
    file.result = Result::Failure(1, path + ": " + text);
    file.samples.clear();
    return file;
  };
  av_log_set_level(AV_LOG_ERROR);
  AVFormatContext* rawFormat = nullptr;
  int status = avformat_open_input(&rawFormat, path.c_str(), nullptr, nullptr);
  if (status < 0) return fail(AvText(status));
  const std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
  status = avformat_find_stream_info(format.get(), nullptr);
  if (status < 0) return fail("cannot read its streams: " + AvText(status));
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream < 0 || codec == nullptr) return fail("holds no audio that can be decoded");
  const std::unique_ptr<AVCodecContext, CodecCloser> decoder(avcodec_alloc_context3(codec));
  if (!decoder) return fail("out of memory");
  avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar);
  status = avcodec_open2(decoder.get(), codec, nullptr);
  if (status < 0) return fail("cannot decode its audio: " + AvText(status));
  if (decoder->ch_layout.nb_channels <= 0) av_channel_layout_default(&decoder->ch_layout, 1);

  SwrContext* rawResampler = nullptr;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  status = swr_alloc_set_opts2(&rawResampler, &mono, AV_SAMPLE_FMT_S16, rate, &decoder->ch_layout,
                               decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
  const std::unique_ptr<SwrContext, ResamplerCloser> resampler(rawResampler);
  if (status < 0 || swr_init(resampler.get()) < 0) return fail("cannot convert its audio");

  const std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
  const std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
  const auto maxSamples = static_cast<std::size_t>(maxSeconds * rate);
  std::vector<std::int16_t> out;
  const auto convert = [&](const AVFrame* input) {
    const int room = swr_get_out_samples(resampler.get(), input ? input->nb_samples : 0);
    if (room <= 0) return true;
    out.resize(static_cast<std::size_t>(room));
    auto* target = reinterpret_cast<std::uint8_t*>(out.data());
    const int made = swr_convert(resampler.get(), &target, room,
                                 input ? const_cast<const std::uint8_t**>(input->extended_data) : nullptr,
                                 input ? input->nb_samples : 0);
    if (made > 0) file.samples.insert(file.samples.end(), out.begin(), out.begin() + made);
    return file.samples.size() <= maxSamples;
  };
  const auto receive = [&]() {
    while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      const bool room = convert(frame.get());
      av_frame_unref(frame.get());
      if (!room) return false;
    }
    return true;
  };
  bool tooLong = false;
  while (!tooLong && av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream && avcodec_send_packet(decoder.get(), packet.get()) >= 0) tooLong = !receive();
    av_packet_unref(packet.get());
  }
  if (!tooLong) {
    avcodec_send_packet(decoder.get(), nullptr);
    tooLong = !receive() || !convert(nullptr);
  }
  if (tooLong) {
    char text[96];
    std::snprintf(text, sizeof text, "is longer than %.0f minutes", maxSeconds / 60);
    return fail(text);
  }
  if (file.samples.empty()) return fail("holds no audio");
  file.seconds = static_cast<double>(file.samples.size()) / rate;
  return file;
}

}  // namespace platform
