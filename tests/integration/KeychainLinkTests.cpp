#include <gtest/gtest.h>
#include <qt6keychain/keychain.h>

namespace {

// The Secret Service is not running in tests; this proves the library links and that a job
// can be configured the way the secret store will use it.
TEST(QtKeychain, ConfiguresAPasswordJob) {
  QKeychain::WritePasswordJob job(QStringLiteral("com.wendrift.app"));
  job.setAutoDelete(false);
  job.setKey(QStringLiteral("conn:test"));
  job.setTextData(QStringLiteral("secret"));
  EXPECT_EQ(job.service(), QStringLiteral("com.wendrift.app"));
  EXPECT_EQ(job.key(), QStringLiteral("conn:test"));
  EXPECT_FALSE(job.insecureFallback());
}

}  // namespace
