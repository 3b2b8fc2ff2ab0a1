// The reason words of the journal, listed once for its writer and its readers:
// why a recording started, why it ended, and how audio inside it was lost.
#pragma once

#include <optional>
#include <string_view>

namespace journal {

// The caller that starts or stops writing says why; the first stop of a
// recording gives its end's reason, unless lame fails (then it is kEncoderFailed).
enum class StartReason { kStart, kSplit, kSound, kWindow, kMode };
enum class EndReason { kSplit, kSilence, kWindow, kMode, kLowSpace, kEncoderFailed, kStop };
// kOverrun: the device had no free buffer; kGap: the device's stream skipped.
// kStream: a stream input had no audio (its server closed, refused or stalled).
enum class LossReason { kOverrun, kGap, kStream };
// A stream's title: kChange when the stream changed it, kCurrent for the title in
// force when a recording begins (so each recording's lines say what it holds).
enum class TitleReason { kChange, kCurrent };

const char* Text(StartReason why);
const char* Text(EndReason why);
const char* Text(LossReason why);
const char* Text(TitleReason why);

// The reason of a word; nothing for a word the journal does not use.
std::optional<StartReason> StartReasonOf(std::string_view word);
std::optional<EndReason> EndReasonOf(std::string_view word);
std::optional<LossReason> LossReasonOf(std::string_view word);
std::optional<TitleReason> TitleReasonOf(std::string_view word);

}  // namespace journal
