// The recording journal: lines written and read back, damaged lines skipped with a
// note, the tail a hard stop leaves, and the writer's append-only file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "FileText.h"
#include "TempFolder.h"
#include "journal/Journal.h"

namespace {

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    folder_ = MakeTempFolder("journal");
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

// 2026-12-20T14:25:00.112+01:00
constexpr double kWinter = 1797773100.112;

TEST_F(JournalTest, TimesCarryMillisecondsAndTheOffsetInForce) {
  EXPECT_EQ(journal::FormatTime(kWinter), "2026-12-20T14:25:00.112+01:00");
  // A journal line's times carry microseconds: a sample at 48 kHz is 21 of them.
  EXPECT_EQ(journal::FormatTime(kWinter + 0.000021, 6), "2026-12-20T14:25:00.112021+01:00");
  EXPECT_EQ(journal::FormatTime(kWinter + 0.8879996, 6), "2026-12-20T14:25:01.000000+01:00");
  EXPECT_EQ(journal::FormatTime(kWinter + 0.9996), "2026-12-20T14:25:01.112+01:00");
  EXPECT_EQ(journal::FormatTime(kWinter - 0.1125), "2026-12-20T14:25:00.000+01:00");  // rounds, carries
  EXPECT_EQ(journal::FormatTime(kWinter - 0.1128), "2026-12-20T14:24:59.999+01:00");
  EXPECT_EQ(journal::FormatTime(1782995100.0), "2026-07-02T14:25:00.000+02:00");  // summer time
  int offset = 0;
  const auto back = journal::ParseTime("2026-12-20T14:25:00.112000+01:00", &offset);
  ASSERT_TRUE(back);
  EXPECT_NEAR(*back, kWinter, 1e-6);
  EXPECT_EQ(offset, 3600);
  EXPECT_NEAR(*journal::ParseTime("2026-12-20T13:25:00.112Z"), kWinter, 1e-6);
  EXPECT_NEAR(*journal::ParseTime("2026-12-20T08:55:00.112-0430"), kWinter, 1e-6);
  EXPECT_FALSE(journal::ParseTime("2026-12-20T14:25:00.112"));  // a journal time always has its offset
}

TEST_F(JournalTest, EveryKindOfLineReadsBackAsWritten) {
  using journal::Event;
  using journal::EventKind;
  const std::vector<Event> events = {
      {EventKind::Start, "14-25-00.mp3", kWinter, 3600, 44100, 2, 128, 0, 0, 0, "start", {}},
      {EventKind::Loss, "14-25-00.mp3", kWinter + 60, 3600, 0, 0, 0, 0, 2646000, 5512, "overrun", {}},
      {EventKind::End, "14-25-00.mp3", kWinter + 300, 3600, 0, 0, 0, 13230000, 0, 0, "split", {}},
      {EventKind::Start, "14-30-00-1.mp3", kWinter + 300, 3600, 8000, 1, 8, 0, 0, 0, "split", {}},
      {EventKind::End, "14-30-00-1.mp3", kWinter + 310, 3600, 0, 0, 0, 80000, 0, 0, "encoder-failed", {}},
      {EventKind::Loss, "14-30-00-2.mp3", kWinter + 315, 3600, 0, 0, 0, 0, 40000, 88200, "stream", {}},
      {EventKind::Title, "14-30-00-2.mp3", kWinter + 316, 3600, 0, 0, 0, 0, 0, 0, "change", {}, "Morning Show"},
      {EventKind::Title, "14-30-00-2.mp3", kWinter + 300, 3600, 0, 0, 0, 0, 0, 0, "current", {}, "Ünïcode – Ärtist"},
      {EventKind::End, "14-30-00-2.mp3", kWinter + 320, 3600, 0, 0, 0, 80000, 0, 0, "stop", Event::Loudness{-23.04, 6.96, -HUGE_VAL}},
  };
  for (const Event& event : events) {
    const std::string line = journal::FormatLine(event);
    SCOPED_TRACE(line);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 15);
    const auto back = journal::ParseLine(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, event.kind);
    EXPECT_EQ(back->file, event.file);
    EXPECT_NEAR(back->time, event.time, 5e-4);
    EXPECT_EQ(back->utcOffsetSeconds, event.utcOffsetSeconds);
    EXPECT_EQ(back->sampleRate, event.sampleRate);
    EXPECT_EQ(back->channels, event.channels);
    EXPECT_EQ(back->bitRate, event.bitRate);
    EXPECT_EQ(back->frames, event.frames);
    EXPECT_EQ(back->offsetFrames, event.offsetFrames);
    EXPECT_EQ(back->lengthFrames, event.lengthFrames);
    EXPECT_EQ(back->reason, event.reason);
    EXPECT_EQ(back->loudness.has_value(), event.loudness.has_value());
    EXPECT_EQ(back->title, event.title);
  }
  EXPECT_EQ(journal::FormatLine(events[0]),
            "start\t14-25-00.mp3\t2026-12-20T14:25:00.112000+01:00\t44100\t2\t128\t\t\t\tstart\t\t\t\t\t\t");
  // A title is one field: its tabs and line ends are written as spaces; a title
  // line needs its title and a reason of its own.
  const std::string title = journal::FormatLine(
      {EventKind::Title, "14-30-00-2.mp3", kWinter, 3600, 0, 0, 0, 0, 0, 0, "change", {}, "A\tB\r\nC"});
  EXPECT_EQ(title.substr(title.rfind('\t') + 1), "A B  C");
  EXPECT_FALSE(journal::ParseLine(title.substr(0, title.rfind('\t') + 1)));
  EXPECT_FALSE(journal::ParseLine("title\t14-25-00.mp3\t2026-12-20T14:25:00.112+01:00\t\t\t\t\t\t\tsplit\t\t\t\t\t\tX"));
  // A journal of thirteen columns (before the hash and title columns) still reads.
  EXPECT_TRUE(journal::ParseLine("start\t14-25-00.mp3\t2026-12-20T14:25:00.112000+01:00\t44100\t2\t128\t\t\t\tstart\t\t\t"));
  // A recording's loudness at the end of its end line, -inf for a true peak of silence;
  // an end line of a journal written before those columns still reads.
  const std::string loud = journal::FormatLine(events.back());
  EXPECT_EQ(loud.substr(loud.find("stop")), "stop\t-23.0\t7.0\t-inf\t\t\t");
  const auto back = journal::ParseLine(loud);
  ASSERT_TRUE(back && back->loudness);
  EXPECT_NEAR(back->loudness->integrated, -23.0, 1e-9);
  EXPECT_TRUE(std::isinf(back->loudness->truePeak));
  const auto old = journal::ParseLine("end\t14-25-00.mp3\t2026-12-20T14:30:00.112+01:00\t\t\t\t13230000\t\t\tsplit");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->frames, 13230000);
  EXPECT_FALSE(old->loudness);
  EXPECT_FALSE(journal::ParseLine(loud.substr(0, loud.size() - 7) + "loud\t\t\t"));
  // A line of a 13-column journal (before the hash and title columns) still reads.
  const auto thirteen = journal::ParseLine(
      "end\t14-25-00.mp3\t2026-12-20T14:30:00.112+01:00\t\t\t\t13230000\t\t\tsplit\t-23.0\t7.0\t-1.0");
  ASSERT_TRUE(thirteen && thirteen->loudness);
  EXPECT_NEAR(thirteen->loudness->truePeak, -1.0, 1e-9);

  // A completed recording's digest: columns 14 and 15, read back as written.
  Event hash(EventKind::Hash, "14-25-00.mp3", kWinter + 300, 3600);
  hash.sha256 = std::string(64, 'a');
  hash.sizeBytes = 4800417;
  const std::string hashLine = journal::FormatLine(hash);
  EXPECT_EQ(hashLine, "hash\t14-25-00.mp3\t2026-12-20T14:30:00.112000+01:00\t\t\t\t\t\t\t\t\t\t\t" +
                          std::string(64, 'a') + "\t4800417\t");
  const auto hashBack = journal::ParseLine(hashLine);
  ASSERT_TRUE(hashBack);
  EXPECT_EQ(hashBack->kind, EventKind::Hash);
  EXPECT_EQ(hashBack->sha256, hash.sha256);
  EXPECT_EQ(hashBack->sizeBytes, 4800417);
}

TEST_F(JournalTest, DamagedLinesAreSkippedWithANoteAndTheRestIsRead) {
  const std::string good = "start\t14-25-00.mp3\t2026-12-20T14:25:00.112000+01:00\t44100\t2\t128\t\t\t\tstart";
  const struct {
    std::string line;
    std::string why;
  } damaged[] = {
      {"start\t14-25-00.mp3\t2026-12-20T14:25:00.112000+01:00\t44100\t2\t128", "columns"},
      {"begin\t14-25-00.mp3\t2026-12-20T14:25:00.112000+01:00\t44100\t2\t128\t\t\t\tstart", "unknown event"},
      {"start\t\t2026-12-20T14:25:00.112000+01:00\t44100\t2\t128\t\t\t\tstart", "file name"},
      {"start\t../x.mp3\t2026-12-20T14:25:00.112000+01:00\t44100\t2\t128\t\t\t\tstart", "file name"},
      {"start\t14-25-00.mp3\t2026-12-20 14:25:00\t44100\t2\t128\t\t\t\tstart", "time"},
      {"start\t14-25-00.mp3\t2026-02-30T14:25:00.112+01:00\t44100\t2\t128\t\t\t\tstart", "time"},
      {"start\t14-25-00.mp3\t2026-12-20T14:25:00.112000+01:00\t44.1k\t2\t128\t\t\t\tstart", "format"},
      {"start\t14-25-00.mp3\t2026-12-20T14:25:00.112000+01:00\t44100\t3\t128\t\t\t\tstart", "format"},
      {"start\t14-25-00.mp3\t2026-12-20T14:25:00.112000+01:00\t44100\t2\t128\t\t\t\tsilence", "reason"},
      {"end\t14-25-00.mp3\t2026-12-20T14:30:00.112+01:00\t\t\t\t-5\t\t\tsplit", "frame count"},
      {"end\t14-25-00.mp3\t2026-12-20T14:30:00.112+01:00\t\t\t\t100\t\t\tsound", "reason"},
      {"loss\t14-25-00.mp3\t2026-12-20T14:30:00.112+01:00\t\t\t\t\t10\t0\toverrun", "loss position"},
      {"loss\t14-25-00.mp3\t2026-12-20T14:30:00.112+01:00\t\t\t\t\t10\t5\tsilence", "reason"},
      {"hash\t14-25-00.mp3\t2026-12-20T14:30:00.112+01:00\t\t\t\t\t\t\t\t\t\t\t" + std::string(63, 'a') + "\t10\t",
       "sha256"},
      {"hash\t14-25-00.mp3\t2026-12-20T14:30:00.112+01:00\t\t\t\t\t\t\t\t\t\t\t" + std::string(64, 'A') + "\t10\t",
       "sha256"},
      {"hash\t14-25-00.mp3\t2026-12-20T14:30:00.112+01:00\t\t\t\t\t\t\t\t\t\t\t" + std::string(64, 'a') + "\t\t",
       "size"},
      {"hash\t14-25-00.mp3\t2026-12-20T14:30:00.112+01:00\t\t\t\t\t\t\t\t\t\t\t" + std::string(64, 'a') + "\t-1\t",
       "size"},
  };
  const std::string path = folder_ + "/journal.tsv";
  {
    std::ofstream out(path);
    out << journal::kHeader << "\n";
    for (const auto& d : damaged) out << d.line << "\n" << good << "\n";
    // A hard stop can leave half a line without its line end.
    out << "end\t14-25-00.mp3\t2026-12-20T14:3";
  }
  const journal::ReadResult read = journal::Read(path);
  ASSERT_TRUE(read.opened);
  EXPECT_EQ(read.events.size(), std::size(damaged));
  ASSERT_EQ(read.notes.size(), std::size(damaged) + 1);
  for (std::size_t i = 0; i < std::size(damaged); ++i) {
    SCOPED_TRACE(damaged[i].line);
    EXPECT_NE(read.notes[i].find("line " + std::to_string(2 + 2 * i)), std::string::npos) << read.notes[i];
    EXPECT_NE(read.notes[i].find(damaged[i].why), std::string::npos) << read.notes[i];
  }
  EXPECT_FALSE(journal::Read(folder_ + "/none.tsv").opened);
}

TEST_F(JournalTest, TheWriterAppendsFlushedLinesAndNeverRewrites) {
  const std::string path = folder_ + "/journal.tsv";
  journal::Event start{journal::EventKind::Start, "14-25-00.mp3", kWinter, 3600, 44100, 2, 128, 0, 0, 0, "start", {}};
  {
    journal::Writer writer(path);
    ASSERT_TRUE(writer.Append(start).ok);
    // Flushed at once: a reader sees the line while the writer is still open,
    // and a start without its end reads as it is.
    const journal::ReadResult read = journal::Read(path);
    ASSERT_EQ(read.events.size(), 1u);
    EXPECT_EQ(read.events[0].kind, journal::EventKind::Start);
  }
  {
    journal::Writer again(path);  // the logger started anew on the same day
    journal::Event end{journal::EventKind::End, "14-25-00.mp3", kWinter + 1, 3600, 0, 0, 0, 44100, 0, 0, "stop", {}};
    ASSERT_TRUE(again.Append(end).ok);
  }
  EXPECT_EQ(FileText(path), std::string(journal::kHeader) + "\n" + journal::FormatLine(start) + "\n" +
                               journal::FormatLine({journal::EventKind::End, "14-25-00.mp3", kWinter + 1, 3600, 0, 0, 0,
                                                    44100, 0, 0, "stop", {}}) +
                               "\n");

  journal::Writer broken(folder_ + "/no-such-folder/journal.tsv");
  const journal::Writer::Outcome outcome = broken.Append(start);
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.text.find("no-such-folder"), std::string::npos) << outcome.text;
}

}  // namespace
