// quillop-seal: seals completed day folders of a log folder (a manifest SHA256SUMS
// and its minisign signature in each, chained seal to seal), and makes the key pair
// that signs them. Run by a systemd timer after midnight for each channel.
#include <cstdio>
#include <string>

#include "app/ToolCommand.h"
#include "platform/Seams.h"
#include "seal/Manifest.h"
#include "seal/Minisign.h"
#include "seal/Sealer.h"
#include "storage/RecordingNames.h"

namespace {

// Does one of two jobs: makes a key pair and ends, or seals days with an existing key. For
// sealing, the arguments and DAY are checked first, then the secret key is loaded, its public half
// is put beside the day folders, and a Sealer takes one named day or those up to yesterday. Each
// outcome is printed, and one that failed makes the run fail at the end.
const char* const kUsage =
    "Usage: quillop-seal --new-key DIR\n"
    "       quillop-seal --key FILE [--log FOLDER] [DAY]\n"
    "Seals the day folders of the log folder: SHA256SUMS (checked by sha256sum -c --strict) and\n"
    "SHA256SUMS.minisig (checked by minisign -Vm SHA256SUMS -p quillop.pub), each seal naming the\n"
    "manifest sealed before it. DAY is yyyy-mm-dd, today or yesterday; without it every day up to\n"
    "yesterday that is not sealed yet. --new-key writes DIR/quillop.key (readable by its owner only)\n"
    "and DIR/quillop.pub.\n";

// The public key beside the day folders, for quillop-verify's default; an existing
// one of another key is left alone and said.
void PublishKey(const app::ToolCommand& tool, const std::string& logFolder, const seal::PublicKey& key) {
  // Joined without a separator, so logFolder has to end in a slash.
  const std::string path = logFolder + "quillop.pub";
  const std::string text = seal::PublicKeyFileText(key);
  if (const auto existing = seal::ReadSmallFile(path)) {
    const auto parsed = seal::ParsePublicKeyFile(*existing);
    // A file that can't be parsed is treated like another key's: noted and left as it is.
    if (!parsed.value || parsed.value->id != key.id)
      tool.Note(path + " is another key's; quillop-verify needs --pub for the days this key seals");
    return;
  }
  // "x" creates the file only if it does not exist, so one that appeared since the check above is
  // not overwritten.
  if (std::FILE* file = std::fopen(path.c_str(), "wx")) {
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
}

}  // namespace

int main(int argc, char** argv) {
  app::ToolCommand tool("quillop-seal", kUsage);
  std::string keyPath, newKeyFolder;
  const auto option = [&](const std::string& name, const std::string& value) -> std::optional<int> {
    (name == "--key" ? keyPath : newKeyFolder) = value;
    return std::nullopt;
  };
  if (const auto end = tool.Read(argc, argv, {{"--key", true}, {"--new-key", true}}, option)) return *end;
  const std::vector<std::string>& positional = tool.Positional();

  if (!newKeyFolder.empty()) {
    if (!keyPath.empty() || !positional.empty()) return tool.FailWithUsage("--new-key takes only its folder");
    std::string publicPath;
    const std::string error = seal::WriteNewKey(newKeyFolder, &publicPath);
    if (!error.empty()) return tool.Fail(error);
    // Read back from the written file, so the id printed is the one in the public key handed out.
    const auto key = seal::LoadPublicKey(publicPath);
    std::printf("A new key %s: the secret key %s/quillop.key (readable by its owner only; keep a copy offline),\n"
                "the public key %s (give it to whoever checks the archive).\n",
                key.value ? seal::KeyIdText(key.value->id).c_str() : "", newKeyFolder.c_str(), publicPath.c_str());
    return 0;
  }
  if (keyPath.empty()) return tool.FailWithUsage("--key FILE is needed (or --new-key DIR)");
  if (positional.size() > 1) return tool.FailWithUsage("one DAY at most");
  if (const auto end = tool.RequireLogFolder()) return *end;
  const std::string& logFolder = tool.LogFolder();

  std::string day;
  // Read once, so that "today" and "yesterday" mean the same days throughout a run that passes
  // midnight.
  const double now = platform::RealNow();
  if (!positional.empty()) {
    day = positional[0];
    if (day == "today") day = names::DayText(names::LocalDay(now));
    if (day == "yesterday") day = names::DayText(names::DayBefore(names::LocalDay(now)));
    // Runs after the two words are replaced, so it checks every form of DAY, before the key is
    // touched.
    if (!names::ParseDayFolderName(day)) return tool.FailWithUsage("DAY is yyyy-mm-dd, today or yesterday: " + day);
  }
  auto key = seal::LoadSecretKey(keyPath);
  if (!key.value) return tool.Fail(key.why);
  seal::Sealer sealer(logFolder, *key.value);
  // Derived from the secret key in use, so the published key belongs to the seals made below.
  PublishKey(tool, logFolder, seal::PublicKeyOf(*key.value));

  // Without DAY it stops at yesterday, because today's folder may still be growing; today is
  // sealed only when named.
  const std::vector<seal::SealOutcome> outcomes =
      day.empty() ? sealer.SealThrough(names::DayText(names::DayBefore(names::LocalDay(now)))) : std::vector{sealer.SealDay(day)};
  bool ok = true;
  for (const seal::SealOutcome& outcome : outcomes) {
    std::printf("%s: %s\n", outcome.day.c_str(), outcome.text.c_str());
    // One failure keeps ok false, while the loop still prints the remaining days.
    ok = ok && outcome.Ok();
  }
  if (outcomes.empty()) std::printf("Every day up to yesterday is sealed already.\n");
  // Brings the day lines out before the failure message that refers to them as "above"; stdout
  // into a pipe or file is held back otherwise.
  std::fflush(stdout);
  if (!ok) return tool.Fail("not every day could be sealed (see above)");
  return 0;
}
