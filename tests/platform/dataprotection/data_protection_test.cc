/*
 * Checks DataProtection objects made by ForUser for a directory. The directory gets an owner-only
 * key file, and sealed text neither shows the plain text nor repeats. Text opens only with the key
 * of the same directory, and only while untouched.
 */
#include "platform/dataprotection/data_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/temp_dir.h"

namespace pellar::platform {
namespace {

TEST(DataProtectionTest, SealsAndOpensWithTheSameUsersKeyOnly) {
  pellar::testing::TempDir dir, other;
  auto mine = DataProtection::ForUser(dir.path());
  ASSERT_TRUE(mine) << mine.error().message();
  struct stat st {};
  // The key is kept in the directory's ".user-key" file, and only the owner's read and write bits
  // may be set on it.
  ASSERT_EQ(::stat((dir / ".user-key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  auto sealed = mine->Protect("refresh-token-123");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->find("refresh-token-123"), std::string::npos);
  EXPECT_NE(*sealed, *mine->Protect("refresh-token-123"));  // a fresh nonce each time

  // A second ForUser on the same directory reads the stored key back, so what the first object
  // sealed opens here, including an empty text.
  auto again = DataProtection::ForUser(dir.path());  // the key is kept
  ASSERT_TRUE(again);
  EXPECT_EQ(*again->Unprotect(*sealed), "refresh-token-123");
  EXPECT_EQ(*again->Unprotect(*again->Protect("")), "");

  auto stranger = DataProtection::ForUser(other.path());
  ASSERT_TRUE(stranger);
  EXPECT_FALSE(stranger->Unprotect(*sealed));
}

TEST(DataProtectionTest, AlteredOrShortDataIsRefused) {
  pellar::testing::TempDir dir;
  auto p = DataProtection::ForUser(dir.path());
  ASSERT_TRUE(p);
  std::string sealed = *p->Protect("secret");
  // Flips the lowest bit of the first byte, of byte 5 and of the last byte; each single change
  // must make Unprotect fail.
  for (size_t i : {size_t{0}, size_t{5}, sealed.size() - 1}) {
    std::string altered = sealed;
    altered[i] ^= 1;
    EXPECT_FALSE(p->Unprotect(altered)) << "byte " << i;
  }
  // A 10-byte prefix and an empty text are both refused rather than opened.
  EXPECT_FALSE(p->Unprotect(sealed.substr(0, 10)));
  EXPECT_FALSE(p->Unprotect(""));
}

}  // namespace
}  // namespace pellar::platform
