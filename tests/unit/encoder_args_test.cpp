// What the encoder is told: the argument list (order, format-dependent texts and
// paths kept whole) and the choice of a free output name.
#include <gtest/gtest.h>

#include <QLocale>
#include <clocale>
#include <set>
#include <string>
#include <vector>

#include "encoder/EncoderArguments.h"

namespace {

const conv::LocalDateTime kStart{2024, 3, 7, 13, 5, 9};
const std::string kOut = "/srv/Q/audiolog/2024-03-07/13-05-09.mp3";

TEST(EncoderArguments, DefaultSettingsGiveTheFullListInOrder) {
  const std::vector<std::string> expected = {"-r",
                                             "--little-endian",
                                             "-h",
                                             "-s",
                                             "11.025",
                                             "-b",
                                             "8",
                                             "-m",
                                             "m",
                                             "--id3v2-latin1",
                                             "--ta",
                                             "Date:_2024-03-07",
                                             "--tt",
                                             "Time:_13-05-09",
                                             "--tl",
                                             "AudioLog_Radio_Velmora_99.9_FM",
                                             "--tc",
                                             "https://www.radio-velmora.example",
                                             "--ty",
                                             "2024",
                                             "--tg",
                                             "Soundtrack",
                                             "-",
                                             kOut};
  EXPECT_EQ(EncoderArguments(kStart, 1, 11025, 8, kOut), expected);
}

struct FormatCase {
  int channels;
  std::uint32_t rate;
  std::int16_t bitRate;
  const char* rateText;
  const char* bitRateText;
  const char* mode;
};

TEST(EncoderArguments, RateBitrateAndModeFollowTheOpenFormat) {
  const FormatCase cases[] =
      {
          {1, 11025, 8, "11.025", "8", "m"},    {1, 22050, 128, "22.05", "128", "m"},
          {1, 44100, 144, "44.1", "144", "m"},  {2, 11025, 8, "11.025", "8", "j"},
          {2, 22050, 128, "22.05", "128", "j"}, {2, 44100, 144, "44.1", "144", "s"},
          {2, 44100, 128, "44.1", "128", "j"},  {2, 11025, 144, "11.025", "144", "s"},
          {1, 44100, 8, "44.1", "8", "m"},      {2, 22050, 320, "22.05", "320", "s"},
          {2, 44100, -1, "44.1", "-1", "j"},  // the test is on the signed 16-bit value
          {2, 48000, 129, "48", "129", "s"},
      };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " ch " + std::to_string(c.rate) + " Hz " + std::to_string(c.bitRate));
    const std::vector<std::string> args = EncoderArguments(kStart, c.channels, c.rate, c.bitRate, kOut);
    ASSERT_EQ(args.size(), 24u);
    EXPECT_EQ(args[1], "--little-endian");
    EXPECT_EQ(args[4], c.rateText);
    EXPECT_EQ(args[6], c.bitRateText);
    EXPECT_EQ(args[8], c.mode);
    EXPECT_EQ(args[23], kOut);
  }
}

TEST(EncoderArguments, DateTextsHaveLeadingZeros) {
  const auto args = EncoderArguments({987, 1, 2, 3, 4, 5}, 1, 11025, 8, "/x.mp3");
  EXPECT_EQ(args[11], "Date:_0987-01-02");
  EXPECT_EQ(args[13], "Time:_03-04-05");
  EXPECT_EQ(args[19], "0987");
  const auto late = EncoderArguments({2099, 12, 31, 23, 59, 59}, 1, 11025, 8, "/x.mp3");
  EXPECT_EQ(late[11], "Date:_2099-12-31");
  EXPECT_EQ(late[13], "Time:_23-59-59");
}

// The station's texts go to lame as given, in a UTF-8 locale where they go beyond
// ASCII (lame writes them in Latin-1); none given is today's.
TEST(EncoderArguments, StationTextsAreHandedOverWithTheLocaleThatReadsThem) {
  using Environment = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    StationTexts texts;
    std::string album, comment;  // the arguments after --tl and --tc
    Environment environment;
  };
  const Environment utf8 = {{"LC_ALL", "C.UTF-8"}};
  const std::vector<Case> cases = {
      {{}, "AudioLog_Radio_Velmora_99.9_FM", "https://www.radio-velmora.example", {}},
      {{"Radio Nord", "https://nord.example/fm"}, "Radio Nord", "https://nord.example/fm", {}},
      {{"Radio Z\xC3\xBCrich / Web", "ok"}, "Radio Z\xC3\xBCrich / Web", "ok", utf8},
      // The euro sign has no Latin-1 form: start-up refuses it, and here it is the default.
      {{"\xE2\x82\xAC Radio", "fm \xC2\xB7 Web"}, "AudioLog_Radio_Velmora_99.9_FM", "fm \xC2\xB7 Web", utf8},
  };
  for (const Case& c : cases) {
    const auto args = EncoderArguments(kStart, 1, 11025, 8, kOut, c.texts);
    ASSERT_EQ(args.size(), 24U);
    EXPECT_EQ(args[14], "--tl");
    EXPECT_EQ(args[15], c.album);
    EXPECT_EQ(args[16], "--tc");
    EXPECT_EQ(args[17], c.comment);
    EXPECT_EQ(EncoderEnvironment(c.texts), c.environment);
  }
  EXPECT_FALSE(Latin1OfUtf8("\xC3"));          // cut short
  EXPECT_FALSE(Latin1OfUtf8("\xC3\x28"));      // no continuation byte
  EXPECT_FALSE(Latin1OfUtf8("a\nb"));
  EXPECT_FALSE(Latin1OfUtf8("\xC2\x85"));      // a C1 control
  EXPECT_EQ(Latin1OfUtf8("\xC3\xBF"), "\xFF");
}

TEST(EncoderArguments, OutputPathWithBlanksAndQuotesStaysOneArgument) {
  const std::string path = "/home/on air/Q \"studio\" $HOME; rm -rf x/audiolog/2024-03-07/13-05-09.mp3";
  const auto args = EncoderArguments(kStart, 2, 44100, 128, path);
  ASSERT_EQ(args.size(), 24u);
  EXPECT_EQ(args[23], path);
  EXPECT_EQ(args[22], "-");
}

TEST(EncoderArguments, DecimalCommaLocaleKeepsThePoint) {
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const std::string savedC = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "de_DE.UTF-8");  // may not be installed; Qt's default is what counts
  EXPECT_EQ(SampleRateText(11025), "11.025");
  EXPECT_EQ(SampleRateText(22050), "22.05");
  EXPECT_EQ(SampleRateText(44100), "44.1");
  EXPECT_EQ(EncoderArguments(kStart, 1, 22050, 8, kOut)[4], "22.05");
  std::setlocale(LC_ALL, savedC.c_str());
  QLocale::setDefault(saved);
}

TEST(EncoderArguments, FreeOutputPathTakesTheFirstNameNotTaken) {
  struct Case {
    const char* name;
    std::set<std::string> taken;
    const char* chosen;
  };
  const std::string day = "/srv/Q/audiolog/2024-03-07/";
  const Case cases[] = {
      {"nothing taken", {}, "13-05-09.mp3"},
      {"plain name taken", {"13-05-09.mp3"}, "13-05-09-1.mp3"},
      {"first three taken", {"13-05-09.mp3", "13-05-09-1.mp3", "13-05-09-2.mp3"}, "13-05-09-3.mp3"},
      {"a gap is filled", {"13-05-09.mp3", "13-05-09-2.mp3"}, "13-05-09-1.mp3"},
      {"only a suffixed name taken", {"13-05-09-1.mp3"}, "13-05-09.mp3"},
      {"another second taken", {"13-05-08.mp3", "13-05-10.mp3"}, "13-05-09.mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    const std::string chosen = FreeOutputPath(day, kStart, [&](const std::string& path) {
      asked.push_back(path);
      return c.taken.count(path.substr(day.size())) != 0;
    });
    EXPECT_EQ(chosen, day + c.chosen);
    EXPECT_EQ(asked.back(), chosen);  // asked in order, ending at the one chosen
  }
}

}  // namespace
