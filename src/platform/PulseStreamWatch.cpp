// libpulse's own main loop, run only inside the calls of the capture thread that
// owns the watch, each wait bounded (a hung sound server holds it for at most a second).
#include "platform/PulseStreamWatch.h"

#include <poll.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/LossMeter.h"

namespace platform {
namespace {

constexpr int kConnectMs = 1000;
constexpr int kAnswerMs = 500;

// The streams the watches of this process hold, so that two devices never take the same.
std::mutex claimedMutex;
std::set<std::uint32_t>& Claimed() {
  static std::set<std::uint32_t> claimed;
  return claimed;
}

struct Output {
  std::uint32_t index = 0;
  std::uint32_t source = 0;
  bool ours = false;
};

struct Listing {
  std::vector<Output> outputs;
  bool done = false;
};

void OnOutput(pa_context*, const pa_source_output_info* info, int eol, void* user) {
  auto* listing = static_cast<Listing*>(user);
  if (eol != 0 || info == nullptr) {
    listing->done = true;
    return;
  }
  const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
  listing->outputs.push_back({info->index, info->source, pid != nullptr && std::to_string(getpid()) == pid});
}

struct SourceAnswer {
  std::string name;
  bool done = false;
};

void OnSource(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* answer = static_cast<SourceAnswer*>(user);
  if (eol != 0 || info == nullptr) {
    answer->done = true;
    return;
  }
  if (info->name != nullptr) answer->name = info->name;
}

void OnEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* user) {
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT && kind == PA_SUBSCRIPTION_EVENT_CHANGE)
    static_cast<PulseStreamWatch*>(user)->OnChange(index);
}

void OnSuccess(pa_context*, int, void* user) { *static_cast<bool*>(user) = true; }

}  // namespace

PulseStreamWatch::~PulseStreamWatch() {
  Release();
  Disconnect();
}

void PulseStreamWatch::OnChange(std::uint32_t index) {
  if (index == stream_) changed_ = true;
}

template <typename Done>
bool PulseStreamWatch::Spin(Done done, int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    if (pa_mainloop_dispatch(loop_) < 0) return false;
  }
  return true;
}

bool PulseStreamWatch::Connected() {
  if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
  Disconnect();
  loop_ = pa_mainloop_new();
  if (loop_ == nullptr) return false;
  context_ = pa_context_new(pa_mainloop_get_api(loop_), "quillop stream watch");
  if (context_ == nullptr || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    Disconnect();
    return false;
  }
  const bool ready = Spin(
      [this] {
        const pa_context_state_t state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      },
      kConnectMs);
  if (!ready || pa_context_get_state(context_) != PA_CONTEXT_READY) {
    Disconnect();
    return false;
  }
  pa_context_set_subscribe_callback(context_, &OnEvent, this);
  bool subscribed = false;
  if (pa_operation* op = pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT, &OnSuccess, &subscribed)) {
    Spin([&] { return subscribed; }, kAnswerMs);
    pa_operation_unref(op);
  }
  return true;
}

void PulseStreamWatch::Disconnect() {
  if (context_ != nullptr) {
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  if (loop_ != nullptr) {
    pa_mainloop_free(loop_);
    loop_ = nullptr;
  }
}

void PulseStreamWatch::Claim() {
  Release();
  if (!Connected()) return;
  Listing listing;
  pa_operation* op = pa_context_get_source_output_info_list(context_, &OnOutput, &listing);
  if (op == nullptr) return;
  const bool answered = Spin([&] { return listing.done; }, kAnswerMs);
  if (!answered) pa_operation_cancel(op);
  pa_operation_unref(op);
  if (!answered) return;
  std::lock_guard lock(claimedMutex);
  const Output* newest = nullptr;
  for (const Output& output : listing.outputs) {
    if (!output.ours || Claimed().count(output.index) != 0) continue;
    if (newest == nullptr || output.index > newest->index) newest = &output;
  }
  if (newest == nullptr) return;
  stream_ = newest->index;
  source_ = newest->source;
  Claimed().insert(stream_);
  changed_ = false;
  sourceName_ = SourceName(source_);
}

void PulseStreamWatch::Release() {
  if (stream_ == UINT32_MAX) return;
  std::lock_guard lock(claimedMutex);
  Claimed().erase(stream_);
  stream_ = UINT32_MAX;
  source_ = UINT32_MAX;
}

std::optional<std::uint32_t> PulseStreamWatch::SourceOf(std::uint32_t output) {
  Listing listing;
  pa_operation* op = pa_context_get_source_output_info(context_, output, &OnOutput, &listing);
  if (op == nullptr) return std::nullopt;
  const bool answered = Spin([&] { return listing.done; }, kAnswerMs);
  if (!answered) pa_operation_cancel(op);
  pa_operation_unref(op);
  if (!answered || listing.outputs.empty()) return std::nullopt;
  return listing.outputs.front().source;
}

std::string PulseStreamWatch::SourceName(std::uint32_t source) {
  SourceAnswer answer;
  pa_operation* op = pa_context_get_source_info_by_index(context_, source, &OnSource, &answer);
  // "#7": the source by its index, where the server gives no name.
  std::string byIndex(1, '#');
  byIndex += std::to_string(source);
  if (op == nullptr) return byIndex;
  const bool answered = Spin([&] { return answer.done; }, kAnswerMs);
  if (!answered) pa_operation_cancel(op);
  pa_operation_unref(op);
  return answer.name.empty() ? byIndex : answer.name;
}

std::optional<std::string> PulseStreamWatch::Moved() {
  if (stream_ == UINT32_MAX || context_ == nullptr) return std::nullopt;
  // What the server has said meanwhile, without waiting.
  while (pa_mainloop_iterate(loop_, 0, nullptr) > 0) {
  }
  if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
    Release();
    Disconnect();
    return std::nullopt;
  }
  if (!changed_) return std::nullopt;
  changed_ = false;
  const std::optional<std::uint32_t> now = SourceOf(stream_);
  // A stream that is gone fails on the device's side by itself.
  if (!now || *now == source_) return std::nullopt;
  const std::string text = "the sound server moved its stream from source " + Quoted(sourceName_) + " to " +
                           Quoted(SourceName(*now));
  Release();
  return text;
}

}  // namespace platform
