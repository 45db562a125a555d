// The script that builds libFLAC 1.5.0 from Debian's source package: it
// builds only from the tarball whose SHA-256 it pins.
#include <sys/stat.h>

#include <string>

#include "gtest/gtest.h"
#include "tests/test_util.h"

namespace {

const std::string kTarball = "flac_1.5.0+ds.orig.tar.xz";

// A tarball placed by hand that is not the pinned one (the real one with a
// byte changed, where this machine has it) is refused before anything is
// built, with a message that names it and the SHA-256 it must have, and is
// left where it is.
TEST(LibFlacTest, ADamagedTarballIsRefused) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "sources").c_str(), 0755), 0);
  std::string damaged = ReadBytes(std::string(KESTRIL_SOURCE_DIR) + "/sources/" + kTarball);
  if (damaged.empty()) damaged = "not the tarball";
  damaged[damaged.size() / 2] ^= 1;
  WriteBytes(dir / ("sources/" + kTarball), damaged);
  RunResult result = RunProgram(std::string(KESTRIL_SOURCE_DIR) + "/libflac.sh", {}, dir.path(),
                                {"KESTRIL_SOURCES=" + (dir / "sources"),
                                 "KESTRIL_FLAC_BUILD=" + (dir / "build")});
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.errors.find(dir / ("sources/" + kTarball) + " is not the expected file"),
            std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("51d6a5bf5a37b67f9af847daa07c07091f6bf1583d5abb7fbb064bc68428b0f1"),
            std::string::npos);
  EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"sources"});
  EXPECT_TRUE(ReadBytes(dir / ("sources/" + kTarball)) == damaged);
}

}  // namespace
