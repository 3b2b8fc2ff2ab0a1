// The journal's reason words: one table per kind, read both ways.
#include "journal/Reasons.h"

#include <array>
#include <utility>

namespace journal {
namespace {

// Translates the journal's reason values into the words written in its lines and back. Each kind
// of reason has one constexpr table of pairs, and both directions search that same table from the
// front, through WordOf and ReasonOf. A new enum value therefore needs one new pair and a larger
// table size for both directions to know it.
template <typename Reason, std::size_t N>
using Table = std::array<std::pair<Reason, const char*>, N>;

// These words are stored in journals: after a change to one, ParseLine refuses existing lines that
// carry the old word. "split", "window" and "mode" also stand in the end table, so a word has
// meaning only together with its event's kind.
constexpr Table<StartReason, 5> kStartWords{{{StartReason::kStart, "start"},
                                             {StartReason::kSplit, "split"},
                                             {StartReason::kSound, "sound"},
                                             {StartReason::kWindow, "window"},
                                             {StartReason::kMode, "mode"}}};
constexpr Table<EndReason, 7> kEndWords{{{EndReason::kSplit, "split"},
                                         {EndReason::kSilence, "silence"},
                                         {EndReason::kWindow, "window"},
                                         {EndReason::kMode, "mode"},
                                         {EndReason::kLowSpace, "low-space"},
                                         {EndReason::kEncoderFailed, "encoder-failed"},
                                         {EndReason::kStop, "stop"}}};
constexpr Table<LossReason, 3> kLossWords{
    {{LossReason::kOverrun, "overrun"}, {LossReason::kGap, "gap"}, {LossReason::kStream, "stream"}}};
constexpr Table<TitleReason, 2> kTitleWords{{{TitleReason::kChange, "change"}, {TitleReason::kCurrent, "current"}}};

// A value without a pair gets the table's last word, so the result is not null.
template <typename Reason, std::size_t N>
const char* WordOf(const Table<Reason, N>& table, Reason why) {
  for (const auto& [reason, word] : table)
    if (reason == why) return word;
  return table.back().second;
}

// The match is exact and case-sensitive: "Split" or an empty text gives nothing.
template <typename Reason, std::size_t N>
std::optional<Reason> ReasonOf(const Table<Reason, N>& table, std::string_view text) {
  for (const auto& [reason, word] : table)
    if (text == word) return reason;
  return std::nullopt;
}

}  // namespace

const char* Text(StartReason why) { return WordOf(kStartWords, why); }
const char* Text(EndReason why) { return WordOf(kEndWords, why); }
const char* Text(LossReason why) { return WordOf(kLossWords, why); }
const char* Text(TitleReason why) { return WordOf(kTitleWords, why); }

std::optional<StartReason> StartReasonOf(std::string_view word) { return ReasonOf(kStartWords, word); }
std::optional<EndReason> EndReasonOf(std::string_view word) { return ReasonOf(kEndWords, word); }
std::optional<LossReason> LossReasonOf(std::string_view word) { return ReasonOf(kLossWords, word); }
std::optional<TitleReason> TitleReasonOf(std::string_view word) { return ReasonOf(kTitleWords, word); }

}  // namespace journal
