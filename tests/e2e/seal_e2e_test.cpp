// The sealed archive end to end: days of recordings made by the real lame, with
// journals of their start, end and hash lines, sealed by the real quillop-seal;
// checked by sha256sum and minisign themselves and by quillop-verify, and then
// tampered with in every way a lawyer would ask about, each case reported as what
// it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "FileText.h"
#include "EndToEnd.h"
#include "JournalLines.h"
#include "Media.h"
#include "TempFolder.h"
#include "WebRun.h"
#include "journal/ChainRecord.h"
#include "journal/Journal.h"
#include "platform/FileDigest.h"

namespace fs = std::filesystem;

namespace {

const char* const kDays[] = {"2026-12-18", "2026-12-19", "2026-12-20"};

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome Program(const std::vector<std::string>& argv) {
  Outcome run;
  run.out = RunAndCapture(argv, &run.status, &run.err);
  return run;
}

// Follows an evidence folder's EVIDENCE.txt: runs each "$ command" in the folder
// and notes every line the text says it prints and it does not; the commands' count.
int FollowText(const std::string& evidence, std::string* failures) {
  std::istringstream lines(FileText(evidence + "/EVIDENCE.txt"));
  std::string line, command;
  std::vector<std::string> expected;
  int commands = 0;
  const auto run = [&] {
    if (command.empty()) return;
    ++commands;
    const Outcome done = Program({"sh", "-c", "cd '" + evidence + "' && " + command});
    for (const std::string& want : expected)
      if (done.status != 0 || done.out.find(want) == std::string::npos)
        *failures += command + "\n  printed: " + done.out + done.err + "  not: " + want + "\n";
    command.clear();
    expected.clear();
  };
  while (std::getline(lines, line)) {
    if (line.rfind("    $ ", 0) == 0) {
      run();
      command = line.substr(6);
    } else if (line.rfind("    ", 0) == 0 && !command.empty()) {
      expected.push_back(line.substr(4));
    } else {
      run();
    }
  }
  run();
  return commands;
}

class SealEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    root_ = MakeTempFolder("seal");
    ASSERT_FALSE(root_.empty());
    log_ = root_ + "/audiolog/";
    const Outcome key = Program({QUILLOP_SEAL_BINARY, "--new-key", root_ + "/keys"});
    ASSERT_EQ(key.status, 0) << key.err;
    key_ = root_ + "/keys/quillop.key";
    pub_ = root_ + "/keys/quillop.pub";
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Day(const std::string& day) const { return log_ + day + "/"; }

  // Two short recordings of the real lame in a day folder, with their journal:
  // start, end and the hash line the logger writes once lame has ended.
  void MakeDay(const std::string& day) {
    fs::create_directories(Day(day));
    const double start = *journal::ParseTime(day + "T10:00:00.000+01:00");
    journal::Writer writer(Day(day) + "journal.tsv");
    for (int i = 0; i < 2; ++i) {
      const std::string name = i == 0 ? "10-00-00.mp3" : "10-00-01.mp3";
      const std::string raw = root_ + "/tone.raw";
      {
        std::ofstream out(raw, std::ios::binary);
        for (int k = 0; k < 11025; ++k) {
          const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * (440 + 100 * i) * k / 11025.0));
          out.write(reinterpret_cast<const char*>(&v), 2);
        }
      }
      int status = -1;
      RunAndCapture({"lame", "--quiet", "-r", "--little-endian", "-s", "11.025", "-m", "m", "-b", "8", raw,
                     Day(day) + name},
                    &status);
      ASSERT_EQ(status, 0);
      const double at = start + i;
      ASSERT_TRUE(writer.Append({journal::EventKind::Start, name, at, 3600, 11025, 1, 8, 0, 0, 0, "mode"}).ok);
      ASSERT_TRUE(writer.Append({journal::EventKind::End, name, at + 1, 3600, 0, 0, 0, 11025, 0, 0, "mode"}).ok);
      journal::Event hash(journal::EventKind::Hash, name, at + 1, 3600);
      const platform::FileDigest digest = platform::Sha256OfFile(Day(day) + name);
      hash.sha256 = digest.sha256;
      hash.sizeBytes = digest.size;
      ASSERT_TRUE(writer.Append(hash).ok);
    }
    WriteText(Day(day) + "alerts.tsv", "time\tevent\tsince\tclears\tchannel\ttext\n");
  }

  Outcome Seal(const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv{QUILLOP_SEAL_BINARY, "--key", key_, "--log", root_};
    argv.insert(argv.end(), more.begin(), more.end());
    return Program(argv);
  }
  Outcome Verify(const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv{QUILLOP_VERIFY_BINARY, "--log", root_, "--pub", pub_};
    argv.insert(argv.end(), more.begin(), more.end());
    return Program(argv);
  }
  void SealThreeDays() {
    for (const char* day : kDays) MakeDay(day);
    const Outcome sealed = Seal();  // yesterday and every earlier day: all three
    ASSERT_EQ(sealed.status, 0) << sealed.out << sealed.err;
  }

  std::string root_, log_, key_, pub_;
};

// The text of quillop-verify's report of a day, its lines of problems included.
std::string DayLines(const std::string& report, const std::string& day) {
  std::string lines;
  std::istringstream in(report);
  std::string line;
  bool inDay = false;
  while (std::getline(in, line)) {
    if (line.rfind("20", 0) == 0) inDay = line.rfind(day, 0) == 0;
    if (inDay) lines += line + "\n";
  }
  return lines;
}

TEST_F(SealEndToEnd, AGoodArchiveIsCheckedBySha256sumMinisignAndQuillopVerify) {
  SealThreeDays();
  std::string previousManifest;
  for (const char* day : kDays) {
    SCOPED_TRACE(day);
    // sha256sum itself, strict, in the day folder: every file, no warning.
    const Outcome sums = Program({"env", "-C", Day(day), "sha256sum", "-c", "--strict", "SHA256SUMS"});
    EXPECT_EQ(sums.status, 0) << sums.out << sums.err;
    EXPECT_EQ(sums.err, "");
    for (const char* file : {"10-00-00.mp3: OK", "10-00-01.mp3: OK", "journal.tsv: OK", "alerts.tsv: OK"})
      EXPECT_NE(sums.out.find(file), std::string::npos) << sums.out;
    // minisign itself; the trusted comment carries the day and the previous day's manifest.
    const Outcome signature = Program({"minisign", "-Vm", Day(day) + "SHA256SUMS", "-p", pub_});
    EXPECT_EQ(signature.status, 0) << signature.out << signature.err;
    EXPECT_NE(signature.out.find(std::string("day:") + day), std::string::npos) << signature.out;
    if (!previousManifest.empty()) {
      EXPECT_NE(signature.out.find("previous_sha256:" + platform::Sha256Hex(previousManifest)), std::string::npos)
          << signature.out;
    }
    previousManifest = FileText(Day(day) + "SHA256SUMS");
  }
  const Outcome verified = Verify();
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find("3 days: 3 verified, 0 with faults"), std::string::npos) << verified.out;
  // Progress goes to standard error only on a terminal (here util-linux's script gives it one).
  EXPECT_EQ(verified.err, "");
  const Outcome onTerminal = Program({"script", "-qec",
                                      std::string(QUILLOP_VERIFY_BINARY) + " --log '" + root_ + "' --pub '" + pub_ + "'",
                                      "/dev/null"});
  EXPECT_EQ(onTerminal.status, 0) << onTerminal.out;
  EXPECT_NE(onTerminal.out.find("checking 2026-12-19 (2 of 3)"), std::string::npos) << onTerminal.out;

  // Sealing again changes nothing.
  const std::string before = FileText(Day(kDays[1]) + "SHA256SUMS.minisig");
  const Outcome again = Seal({kDays[1]});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("sealed already, unchanged"), std::string::npos) << again.out;
  EXPECT_EQ(FileText(Day(kDays[1]) + "SHA256SUMS.minisig"), before);

  // Housekeeping deletes the oldest day: told as deleted, no fault; the days left
  // still pass sha256sum and the chain.
  chain::RecordDeletion(log_, Day(kDays[0]), chain::ManifestSha256(Day(kDays[0])), "old");
  fs::remove_all(Day(kDays[0]));
  const Outcome afterDeletion = Verify({"--json"});
  EXPECT_EQ(afterDeletion.status, 0) << afterDeletion.out;
  EXPECT_NE(afterDeletion.out.find("{\"day\":\"2026-12-18\",\"status\":\"deleted\""), std::string::npos)
      << afterDeletion.out;
  EXPECT_NE(afterDeletion.out.find("{\"day\":\"2026-12-19\",\"status\":\"verified\",\"seal\":2"), std::string::npos)
      << afterDeletion.out;
  EXPECT_EQ(Program({"env", "-C", Day(kDays[1]), "sha256sum", "-c", "--strict", "SHA256SUMS"}).status, 0);
}

// Each way of tampering with a sealed archive, and what quillop-verify makes of it:
// the day, the status it gives it and the file or day it names.
TEST_F(SealEndToEnd, TamperingIsReportedAsWhatItIs) {
  SealThreeDays();
  const std::string pristine = root_ + "/pristine";
  fs::copy(root_ + "/audiolog", pristine, fs::copy_options::recursive);
  const std::string middle = kDays[1];
  struct Case {
    const char* name;
    std::function<void()> tamper;
    // Per day named: the status on its line, and the problem's "kind: text" below it.
    std::vector<std::tuple<std::string, std::string, std::string>> expected;
  };
  const std::string d = Day(middle);
  const std::vector<Case> cases = {
      {"a byte flipped in a recording",
       [&] {
         std::fstream file(d + "10-00-01.mp3", std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(500);
         file.put('\x55');
       },
       {{middle, "altered", "altered: 10-00-01.mp3 was altered"}}},
      {"a recording removed", [&] { fs::remove(d + "10-00-00.mp3"); }, {{middle, "missing", "missing: 10-00-00.mp3 is missing"}}},
      {"a file added", [&] { WriteText(d + "09-59-00.mp3", "ID3"); }, {{middle, "extra", "extra: 09-59-00.mp3 is not in"}}},
      {"a day removed",
       [&] { fs::remove_all(d); },
       {{middle, "removed", "removed: the day folder 2026-12-19 was sealed and is gone"},
        {kDays[2], "chain-broken", "chain-broken: 2026-12-19, which this seal follows, is gone"}}},
      {"the manifest edited",
       [&] {
         std::string text = FileText(d + "SHA256SUMS");
         text.replace(0, 1, text[0] == '0' ? "1" : "0");
         WriteText(d + "SHA256SUMS", text);
       },
       {{middle, "altered", "altered: the manifest does not match its signature"}}},
      {"a signature from another key",
       [&] {
         const std::string other = root_ + "/other";
         ASSERT_EQ(Program({"minisign", "-G", "-W", "-p", other + ".pub", "-s", other + ".key"}).status, 0);
         ASSERT_EQ(Program({"minisign", "-S", "-s", other + ".key", "-m", d + "SHA256SUMS", "-x",
                            d + "SHA256SUMS.minisig"})
                       .status,
                   0);
       },
       {{middle, "other-key", "other-key: signed by another key"}}},
      {"a journal line changed",
       [&] {
         std::string text = FileText(d + "journal.tsv");
         text.replace(text.find("\tmode\t"), 6, "\tsplit\t");
         WriteText(d + "journal.tsv", text);
       },
       {{middle, "altered", "altered: journal.tsv was altered"}}},
      {"the signature removed", [&] { fs::remove(d + "SHA256SUMS.minisig"); },
       {{middle, "unsigned", "unsigned: the manifest has no signature"}}},
      {"a day replaced and sealed afresh by the key's holder",
       [&] {
         fs::remove(d + "SHA256SUMS");
         fs::remove(d + "SHA256SUMS.minisig");
         fs::remove(d + "10-00-01.mp3");
         ASSERT_EQ(Seal({middle}).status, 0);
       },
       {{kDays[2], "chain-broken", "chain-broken: the manifest of 2026-12-19 is not the one this seal follows"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ + "/audiolog");
    fs::copy(pristine, root_ + "/audiolog", fs::copy_options::recursive);
    c.tamper();
    const Outcome report = Verify();
    EXPECT_EQ(report.status, 1) << report.out;
    for (const auto& [day, status, text] : c.expected) {
      const std::string lines = DayLines(report.out, day);
      EXPECT_EQ(lines.rfind(day + "  " + status, 0), 0u) << report.out;
      EXPECT_NE(lines.find("\n  " + text), std::string::npos) << report.out;
    }
    // The other days stay verified (their own files are untouched).
    EXPECT_NE(DayLines(report.out, kDays[0]).find("verified"), std::string::npos) << report.out;
  }
}

// A day is sealed only when it can no longer change and its recordings are what
// their encoder completed; a key others could read is refused. Nothing is written then.
TEST_F(SealEndToEnd, ADayThatMayChangeOrWasChangedIsNotSealed) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> prepare;
    const char* said;
  };
  const std::vector<Case> cases = {
      {"a recording still growing (a start without its end)",
       [&](const std::string& folder) {
         journal::Writer writer(folder + "journal.tsv");
         ASSERT_TRUE(writer.Append({journal::EventKind::Start, "11-00-00.mp3", 0, 3600, 11025, 1, 8, 0, 0, 0, "mode"}).ok);
         WriteText(folder + "11-00-00.mp3", "ID3 still growing");
       },
       "the recording 11-00-00.mp3 is open"},
      {"a recording changed after lame completed it",
       [&](const std::string& folder) {
         std::fstream file(folder + "10-00-00.mp3", std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(300);
         file.put('\x01');
       },
       "the recording 10-00-00.mp3 is not what its encoder completed"},
      {"a key others may read", [&](const std::string&) { chmod(key_.c_str(), 0640); }, "may be read by others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(log_);
    chmod(key_.c_str(), 0600);
    MakeDay(kDays[0]);
    c.prepare(Day(kDays[0]));
    const Outcome run = Seal({kDays[0]});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.said), std::string::npos) << run.out << run.err;
    EXPECT_FALSE(fs::exists(Day(kDays[0]) + "SHA256SUMS"));
    EXPECT_FALSE(fs::exists(Day(kDays[0]) + "SHA256SUMS.minisig"));
  }
  // A hard stop long ago (its file no longer grows) is sealed.
  fs::remove_all(log_);
  chmod(key_.c_str(), 0600);
  MakeDay(kDays[0]);
  journal::Writer(Day(kDays[0]) + "journal.tsv")
      .Append({journal::EventKind::Start, "11-00-00.mp3", 0, 3600, 11025, 1, 8, 0, 0, 0, "mode"});
  WriteText(Day(kDays[0]) + "11-00-00.mp3", "ID3 cut short");
  const timespec longAgo[2] = {{1, 0}, {1, 0}};
  utimensat(AT_FDCWD, (Day(kDays[0]) + "11-00-00.mp3").c_str(), longAgo, 0);
  const Outcome run = Seal({kDays[0]});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(Program({"env", "-C", Day(kDays[0]), "sha256sum", "-c", "--strict", "SHA256SUMS"}).status, 0);
}

// An evidence folder is checked by following its own text: every command it lists
// ($ ...) is run as written, in the folder, and prints what the text says it prints;
// and the check catches a clip whose audio is not the recordings'.
TEST_F(SealEndToEnd, AnEvidenceFolderIsCheckedByFollowingItsOwnText) {
  SealThreeDays();
  const std::string pub = log_ + "quillop.pub";
  ASSERT_TRUE(fs::exists(pub));  // published there by quillop-seal
  const std::string evidence = root_ + "/evidence";
  const Outcome cut = Program({QUILLOP_CLIP_BINARY, "--log", root_, "--evidence", evidence, "2026-12-19 10:00:00.3",
                               "2026-12-19 10:00:01.7"});
  ASSERT_EQ(cut.status, 0) << cut.out << cut.err;
  const std::string text = FileText(evidence + "/EVIDENCE.txt");
  for (const char* file : {"recordings.tsv", "ranges.tsv", "quillop.pub", "2026-12-19/SHA256SUMS",
                           "2026-12-19/SHA256SUMS.minisig", "2026-12-19/journal.tsv"})
    EXPECT_TRUE(fs::exists(evidence + "/" + file)) << file;
  // Both recordings, each with a copied range.
  EXPECT_NE(FileText(evidence + "/ranges.tsv").find("\t2026-12-19\t10-00-00.mp3\t"), std::string::npos);
  EXPECT_NE(FileText(evidence + "/ranges.tsv").find("\t2026-12-19\t10-00-01.mp3\t"), std::string::npos);

  const auto follow = [&](std::string* failures) { return FollowText(evidence, failures); };
  std::string failures;
  // One day: its signature, its journal, two recordings, two ranges of two commands each.
  EXPECT_EQ(follow(&failures), 8) << text;
  EXPECT_EQ(failures, "") << text;

  // A clip whose copied audio was changed fails the check its text gives.
  {
    const std::string clip = evidence + "/Clip_2026-12-19_10-00-00_to_10-00-01.mp3";
    ASSERT_TRUE(fs::exists(clip)) << cut.out;
    std::fstream file(clip, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(fs::file_size(clip) - 200));
    file.put('\x33');
  }
  failures.clear();
  follow(&failures);
  EXPECT_NE(failures.find("tail -c"), std::string::npos) << failures;
}

// The web's evidence download: one tar of the same folder, whose own text checks out.
TEST_F(SealEndToEnd, TheWebsEvidenceDownloadChecksOutByItsOwnText) {
  SealThreeDays();
  WebRun web;
  ASSERT_TRUE(web.Start({"--log", root_}, root_ + "/web.err"));
  const RawResponse tar = Get(web.Port(), "/evidence?from=2026-12-19%2010:00:00.3&to=2026-12-19%2010:00:01.7");
  ASSERT_EQ(tar.status, 200) << tar.head << tar.body;
  EXPECT_EQ(tar.Header("Content-Type"), "application/x-tar");
  EXPECT_NE(tar.Header("Content-Disposition").find("Evidence_2026-12-19_10-00-00_to_10-00-01.tar"), std::string::npos);
  WriteText(root_ + "/evidence.tar", tar.body);
  fs::create_directories(root_ + "/unpacked");
  ASSERT_EQ(Program({"tar", "-xf", root_ + "/evidence.tar", "-C", root_ + "/unpacked"}).status, 0);
  const std::string folder = root_ + "/unpacked/Evidence_2026-12-19_10-00-00_to_10-00-01";
  std::string failures;
  EXPECT_EQ(FollowText(folder, &failures), 8) << FileText(folder + "/EVIDENCE.txt");
  EXPECT_EQ(failures, "");
  EXPECT_EQ(Get(web.Port(), "/evidence?from=2026-12-19%2011:00&to=2026-12-19%2011:01").status, 404);
}

using SealLoggerEndToEnd = ProgramEndToEnd;

// The real logger records from the private sound server: while it runs, today is
// not sealed; once it has stopped, the journal's hash line is the completed file's
// digest as sha256sum reads it, and today is sealed and verified.
TEST_F(SealLoggerEndToEnd, TheLoggersDigestAndTodaysSealOnceItHasStopped) {
  const std::string keys = folder_.parent_path().string() + "/keys";
  ASSERT_EQ(Program({QUILLOP_SEAL_BINARY, "--new-key", keys}).status, 0);
  const std::vector<std::string> seal{QUILLOP_SEAL_BINARY, "--key", keys + "/quillop.key", "--log", folder_.string(),
                                      "today"};
  ProgramRun program;
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, {"/auto", "/dp", "/log", folder_.string()}, {}, StderrPath()));
  ASSERT_TRUE(pulse_.PlayTone(1000, 3, 0.5).Ok());
  ASSERT_TRUE(pulse_.WaitForPlayback(8));
  ASSERT_TRUE(program.Running()) << program.Output();
  const Outcome whileRunning = Program(seal);
  EXPECT_EQ(whileRunning.status, 1) << whileRunning.out << whileRunning.err;
  EXPECT_NE(whileRunning.out.find("a logger is recording into"), std::string::npos) << whileRunning.out;
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();

  const auto files = Recordings(folder_ / "audiolog");
  ASSERT_EQ(files.size(), 1u) << program.Output();
  const std::string day = files[0].parent_path().string();
  EXPECT_FALSE(fs::exists(day + "/SHA256SUMS"));
  const std::vector<journal::Event> hashes = JournalHashes(day);
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].file, files[0].filename().string());
  EXPECT_EQ(RunAndCapture({"sha256sum", files[0].string()}).substr(0, 64), hashes[0].sha256);
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(files[0])), hashes[0].sizeBytes);

  const Outcome stopped = Program(seal);
  EXPECT_EQ(stopped.status, 0) << stopped.out << stopped.err;
  const Outcome sums = Program({"env", "-C", day, "sha256sum", "-c", "--strict", "SHA256SUMS"});
  EXPECT_EQ(sums.status, 0) << sums.out << sums.err;
  for (const char* file : {"journal.tsv: OK", "loudness.bin: OK", ".mp3: OK"})
    EXPECT_NE(sums.out.find(file), std::string::npos) << sums.out;
  EXPECT_EQ(Program({"minisign", "-Vm", day + "/SHA256SUMS", "-p", keys + "/quillop.pub"}).status, 0);
  const Outcome verified = Program({QUILLOP_VERIFY_BINARY, "--log", folder_.string()});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
}

}  // namespace
