// quillop-verify: checks a log folder's days against their manifests, signatures
// and the seal chain, and says per day what it found; the exit status is 0 only
// when every day asked is verified.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/ToolCommand.h"
#include "seal/Manifest.h"
#include "seal/Sealer.h"
#include "seal/Verifier.h"
#include "state/Json.h"
#include "storage/RecordingNames.h"

namespace {

// Turns the command line into one seal::VerifyRequest, has seal::VerifyDays check the days it
// covers, and prints the reports as text or as a JSON array. The arguments are judged and the
// public key is loaded before VerifyDays runs, so a bad day or an unusable key ends the run
// without a report. Progress goes to stderr and the report to stdout, so a redirected report stays
// free of it. The exit status is gathered from the reports' Fault() while they are counted.
const char* const kUsage =
    "Usage: quillop-verify [--log FOLDER] [--pub FILE] [--json] [DAY | FROM TO]\n"
    "Checks the day folders (yyyy-mm-dd; all without DAY) against their SHA256SUMS, its\n"
    "signature by the key of --pub (default: quillop.pub in the log folder) and the chain of\n"
    "seals. Exit status 0 only when every day asked is verified.\n";

}  // namespace

int main(int argc, char** argv) {
  app::ToolCommand tool("quillop-verify", kUsage);
  std::string publicKeyPath;
  bool json = false;
  const auto option = [&](const std::string& name, const std::string& value) -> std::optional<int> {
    if (name == "--pub") publicKeyPath = value;
    if (name == "--json") json = true;
    return std::nullopt;
  };
  if (const auto end = tool.Read(argc, argv, {{"--pub", true}, {"--json"}}, option)) return *end;
  const std::vector<std::string>& positional = tool.Positional();
  if (positional.size() > 2) return tool.FailWithUsage("DAY, or FROM and TO");
  for (const std::string& day : positional)
    if (!names::ParseDayFolderName(day)) return tool.FailWithUsage("a day is yyyy-mm-dd: " + day);
  if (const auto end = tool.RequireLogFolder()) return *end;

  seal::VerifyRequest request;
  request.logFolder = tool.LogFolder();
  // The file name is appended with no separator, so this relies on LogFolder() ending in a slash.
  if (publicKeyPath.empty()) publicKeyPath = request.logFolder + "quillop.pub";
  const auto key = seal::LoadPublicKey(publicKeyPath);
  if (!key.value)
    return tool.Fail(key.why + (publicKeyPath == request.logFolder + "quillop.pub" ? " (give --pub FILE)" : ""));
  request.key = *key.value;
  // A single DAY is both front and back, so the range is that one day. Without a DAY both ends
  // stay unset and no range is asked for.
  if (!positional.empty()) {
    request.from = positional.front();
    request.to = positional.back();
    // Comparing text is comparing dates here, because ParseDayFolderName has accepted both:
    // 2024-02-01 sorts before 2024-10-01 only thanks to the leading zero.
    if (*request.to < *request.from) return tool.FailWithUsage("TO comes before FROM");
  }
  const bool terminal = isatty(STDERR_FILENO) != 0;
  if (terminal) {
    request.progress = [](std::size_t at, std::size_t count, const std::string& day) {
      std::fprintf(stderr, "\rquillop-verify: checking %s (%zu of %zu)", day.c_str(), at + 1, count);
      std::fflush(stderr);
    };
  }
  const std::vector<seal::DayReport> reports = seal::VerifyDays(request);
  // Returns to the line's start and erases it, since the last progress text ended without a
  // newline and would run into the report.
  if (terminal) std::fprintf(stderr, "\r\033[K");

  bool ok = true;
  std::size_t verified = 0, faults = 0;
  for (const seal::DayReport& report : reports) {
    if (report.Fault()) ++faults;
    if (report.status == seal::kVerified) ++verified;
    ok = ok && !report.Fault();
  }
  if (request.from && reports.empty()) ok = false;
  if (json) {
    std::string out = "[";
    for (const seal::DayReport& report : reports) {
      // The text is longer than the opening bracket once an object has been added, so only later
      // objects get a comma before them.
      if (out.size() > 1) out += ",";
      out += "\n{\"day\":" + json::Quote(report.day) + ",\"status\":" + json::Quote(report.status) +
             ",\"seal\":" + (report.seal > 0 ? std::to_string(report.seal) : "null") +
             ",\"note\":" + (report.note.empty() ? "null" : json::Quote(report.note)) + ",\"problems\":[";
      for (std::size_t i = 0; i < report.problems.size(); ++i) {
        const seal::Problem& problem = report.problems[i];
        out += (i > 0 ? "," : "") + std::string("{\"kind\":") + json::Quote(problem.kind) +
               ",\"file\":" + json::Quote(problem.file) + ",\"text\":" + json::Quote(problem.text) + "}";
      }
      out += "]}";
    }
    out += "\n]\n";
    std::fputs(out.c_str(), stdout);
  } else {
    std::printf("Key %s (%s)\n", seal::KeyIdText(request.key.id).c_str(), publicKeyPath.c_str());
    for (const seal::DayReport& report : reports) {
      std::string line = report.day + "  " + report.status;
      if (report.seal > 0) line += " (seal " + std::to_string(report.seal) + ")";
      if (!report.note.empty()) line += ": " + report.note;
      std::printf("%s\n", line.c_str());
      for (const seal::Problem& problem : report.problems)
        std::printf("  %s: %s\n", problem.kind.c_str(), problem.text.c_str());
    }
    std::printf("%zu days: %zu verified, %zu with faults\n", reports.size(), verified, faults);
  }
  // Said after the output, so that a reader of --json still gets a complete, empty array. An empty
  // log folder with no DAY asked is no failure.
  if (request.from && reports.empty()) return tool.Fail("no day between " + *request.from + " and " + *request.to);
  return ok ? 0 : 1;
}
