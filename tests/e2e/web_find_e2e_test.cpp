// "Find a spot" on a real quillop-web: the spots folder listed (plain files only), a
// channel's fingerprints searched for a spot that aired there, the user's channels
// checked as on every route (a sales user searches only theirs), and names, ranges
// and spots that can't be used refused.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>

#include "SpotSignals.h"
#include "TempFolder.h"
#include "WebRun.h"
#include "fingerprint/Printing.h"
#include "journal/Journal.h"
#include "web/Users.h"

namespace {

// Fingerprints of `mono` captured from `start` into a log folder, through the logger's own sink.
void Fingerprint(const std::vector<float>& mono, int rate, double start, const std::string& log) {
  fingerprint::Printing printing;
  printing.SetLogFolder(log);
  const AudioFormat format{static_cast<std::uint32_t>(rate), 1, 2};
  printing.Begin(format);
  const std::vector<std::int16_t> pcm = spots::Pcm(mono, 1);
  const std::size_t block = static_cast<std::size_t>(rate) / 10;
  for (std::size_t frame = 0; frame + block <= pcm.size(); frame += block) {
    AudioBlock b;
    b.format = format;
    b.firstFrame = static_cast<std::int64_t>(frame);
    b.capturedAt = CaptureTime::FromSeconds(start + static_cast<double>(frame) / rate);
    b.samples = std::span<const std::int16_t>(pcm.data() + frame, block);
    printing.Take(b);
  }
  printing.Close();
}

TEST(WebFind, ASpotIsFoundOnTheChannelsTheUserMayUse) {
  const std::string root = MakeTempFolder("quillop-web-find");
  ASSERT_FALSE(root.empty());
  const std::string fm = root + "/stations/fm/audiolog/", dab = root + "/stations/dab/audiolog/";
  ASSERT_TRUE(MakeWebFixture(fm, {{"2024-03-07/09-00-00.mp3", 5}}));
  ASSERT_TRUE(MakeWebFixture(dab, {{"2024-03-07/09-00-00.mp3", 5}}));
  const int rate = 11025;
  const double start = *journal::ParseTime("2024-03-07T10:00:00.000+01:00");
  const std::vector<float> spot = spots::Sound(11, 15, rate);
  std::vector<float> programme = spots::Sound(99, 60, rate);
  spots::Mix(programme, spot, static_cast<std::size_t>(20.5 * rate), -3);
  Fingerprint(programme, rate, start, fm);
  Fingerprint(spots::Sound(98, 60, rate), rate, start, dab);  // the spot never aired on dab

  const std::string spotsDir = root + "/spots";
  std::filesystem::create_directories(spotsDir);
  ASSERT_TRUE(spots::WriteWav(spotsDir + "/jingle.wav", spots::Pcm(spot, 1), rate, 1));
  std::filesystem::create_symlink(spotsDir + "/jingle.wav", spotsDir + "/link.wav");
  std::filesystem::copy_file(spotsDir + "/jingle.wav", spotsDir + "/.hidden.wav");
  std::ofstream(spotsDir + "/notes.wav") << "not audio\n";

  const std::optional<std::string> hash = web::HashPassword("pw");
  ASSERT_TRUE(hash);
  std::ofstream(root + "/users") << "boss:" << *hash << "\nsales:" << *hash << ":fm\n";
  WebRun web;
  ASSERT_TRUE(web.Start({"--channel", "fm=" + root + "/stations/fm", "--channel", "dab=" + root + "/stations/dab",
                         "--users", root + "/users", "--spots", spotsDir},
                        root + "/web.err"))
      << web.Program().Output();
  const std::string boss = BasicAuthorization("boss:pw"), sales = BasicAuthorization("sales:pw");
  const std::string range = "&from=2024-03-07T09:30:00%2B01:00&to=2024-03-07T11:00:00%2B01:00";

  const RawResponse listed = Get(web.Port(), "/c/fm/api/spots", sales);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_NE(listed.body.find("\"spots\":[\"jingle.wav\",\"notes.wav\"]"), std::string::npos) << listed.body;

  const RawResponse found = Get(web.Port(), "/c/fm/api/find?spot=jingle.wav" + range, sales);
  ASSERT_EQ(found.status, 200) << found.body;
  const QJsonArray matches = QJsonDocument::fromJson(QByteArray::fromStdString(found.body))["matches"].toArray();
  ASSERT_EQ(matches.size(), 1) << found.body;
  EXPECT_NEAR(matches[0]["fromMs"].toDouble() / 1000, start + 20.5, 0.5) << found.body;
  EXPECT_NEAR((matches[0]["toMs"].toDouble() - matches[0]["fromMs"].toDouble()) / 1000, 15, 0.1);
  EXPECT_TRUE(matches[0]["file"].isNull()) << found.body;  // fingerprinted, not recorded
  EXPECT_GT(matches[0]["score"].toDouble(), 0.5);

  struct Case {
    std::string target;
    std::string who;
    int status;
    std::string holds;
  };
  const std::vector<Case> cases = {
      {"/c/dab/api/find?spot=jingle.wav" + range, sales, 404, ""},  // not sales's channel
      {"/c/dab/api/spots", sales, 404, ""},
      {"/c/dab/api/find?spot=jingle.wav" + range, boss, 200, "\"matches\":[]"},
      {"/c/fm/api/find?spot=link.wav" + range, boss, 404, "No such spot"},
      {"/c/fm/api/find?spot=.hidden.wav" + range, boss, 404, "No such spot"},
      {"/c/fm/api/find?spot=..%2Fspots%2Fjingle.wav" + range, boss, 404, "No such spot"},
      {"/c/fm/api/find?spot=notes.wav" + range, boss, 422, "cannot be read"},
      {"/c/fm/api/find?spot=jingle.wav&from=2024-03-01%2000:00&to=2024-04-07%2000:00", boss, 413, "31 days"},
      {"/c/fm/api/find?spot=jingle.wav&from=11:00&to=10:00", boss, 400, "not after"},
      {"/find.js", sales, 200, "quillopFind"},
      {"/c/fm/day/2024-03-07", sales, 200, "quillopFind.dayPage()"},
  };
  for (const Case& c : cases) {
    const RawResponse response = Get(web.Port(), c.target, c.who);
    EXPECT_EQ(response.status, c.status) << c.target << ": " << response.body.substr(0, 200);
    EXPECT_NE(response.body.find(c.holds), std::string::npos) << c.target << ": " << response.body.substr(0, 300);
  }
  std::filesystem::remove_all(root);
}

}  // namespace
