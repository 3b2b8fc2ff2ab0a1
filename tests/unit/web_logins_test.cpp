// Logins without a server: the users file's credentials (Basic in any case, an
// unknown name checked against a hash all the same), and the per-client
// throttle that spaces one client's attempts and doubles its delays.
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <fstream>

#include "TempFolder.h"
#include "web/LoginThrottle.h"
#include "web/Users.h"

namespace {

std::string Basic(const std::string& scheme, const std::string& pair) {
  std::string encoded(sodium_base64_ENCODED_LEN(pair.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(pair.data()), pair.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.find('\0'));
  return scheme + " " + encoded;
}

TEST(WebUsers, CredentialsAreCheckedAndNamesCantBeToldApart) {
  const std::string folder = MakeTempFolder("quillop-web-users");
  const std::optional<std::string> hash = web::HashPassword("right");
  ASSERT_TRUE(hash);
  std::ofstream(folder + "/users") << "sales:" << *hash << "\n";
  web::Users users;
  ASSERT_TRUE(users.Load(folder + "/users").Ok());

  using Check = web::Users::Check;
  EXPECT_EQ(users.Precheck(""), Check::Unusable);
  EXPECT_EQ(users.Precheck("Bearer abc"), Check::Unusable);
  EXPECT_EQ(users.Precheck("Basic !!!"), Check::Unusable);
  EXPECT_EQ(users.Precheck(Basic("Basic", "no colon")), Check::Unusable);
  EXPECT_EQ(users.Precheck(Basic("Basic", "sales:right")), Check::NeedsHash);

  struct Case {
    std::string authorization;
    bool allowed;
    std::string user;
  };
  const std::vector<Case> cases = {
      {Basic("Basic", "sales:wrong"), false, "sales"},
      {Basic("Basic", "news:right"), false, "news"},
      {Basic("Basic", "SALES:right"), false, "SALES"},
      {Basic("basic", "sales:right"), true, "sales"},
      {Basic("BASIC", "sales:right"), true, "sales"},
  };
  for (const Case& c : cases) {
    std::string user;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(users.Verify(c.authorization, &user), c.allowed) << c.authorization;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(user, c.user);
    // An unknown name costs a hash too (a floor only: a busy machine takes longer).
    EXPECT_GE(took, std::chrono::milliseconds(5)) << c.authorization;
  }
  // Once let in, the same credentials are known without the hash.
  EXPECT_EQ(users.Precheck(Basic("Basic", "sales:right")), Check::Known);
  EXPECT_EQ(users.Precheck(Basic("Basic", "sales:wrong")), Check::NeedsHash);
  std::filesystem::remove_all(folder);
}

TEST(WebLoginThrottle, OneClientsAttemptsGoOneAtATimeAndItsDelaysGrow) {
  using Clock = web::LoginThrottle::Clock;
  web::LoginThrottle throttle(std::chrono::milliseconds(1000));
  std::vector<std::string> started;
  auto enter = [&](const std::string& client, const std::string& tag) {
    throttle.Enter(client, [&started, tag](Clock::time_point) { started.push_back(tag); });
  };
  enter("10.0.0.1", "a1");
  enter("10.0.0.1", "a2");  // waits for a1
  enter("10.0.0.2", "b1");  // another client: at once
  EXPECT_EQ(started, (std::vector<std::string>{"a1", "b1"}));
  throttle.Leave("10.0.0.1");
  EXPECT_EQ(started, (std::vector<std::string>{"a1", "b1", "a2"}));

  // Refusals: the delay for the first five failures, then twice as long each time, at most a minute.
  std::vector<double> delays;
  Clock::time_point previous = Clock::now();
  for (int i = 0; i < 12; ++i) {
    const Clock::time_point answer = throttle.Failed("10.0.0.3", "sales");
    delays.push_back(std::chrono::duration<double>(answer - std::max(previous, Clock::now())).count());
    previous = answer;
  }
  const std::vector<double> expected = {1, 1, 1, 1, 1, 2, 4, 8, 16, 32, 60, 60};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(delays[i], expected[i], 0.05) << i;
  // The next attempt of that client is not checked before its last refusal was due.
  Clock::time_point at;
  throttle.Enter("10.0.0.3", [&](Clock::time_point when) { at = when; });
  EXPECT_GE(at, previous);
  // Another client is not slowed.
  throttle.Enter("10.0.0.4", [&](Clock::time_point when) { at = when; });
  EXPECT_LE(at, Clock::now());
  // A success forgets the failures.
  throttle.Succeeded("10.0.0.3");
  throttle.Leave("10.0.0.3");
  const Clock::time_point answer = throttle.Failed("10.0.0.3", "sales");
  EXPECT_NEAR(std::chrono::duration<double>(answer - Clock::now()).count(), 1, 0.05);
}

TEST(WebLoginThrottle, NamesAreLoggedSafely) {
  EXPECT_EQ(web::LoggedName("sales"), "sales");
  EXPECT_EQ(web::LoggedName("a\"b\\c\r\nd"), "a\\\"b\\\\c\\x0d\\x0ad");
  EXPECT_EQ(web::LoggedName(std::string(100, 'x')).size(), 64u);
}

}  // namespace
