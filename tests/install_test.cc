// Tests of what leaves the build folder: the install rules (prefix and
// DESTDIR), the Debian package and the manual page.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace {

const std::string kManualPage = std::string(KESTRIL_SOURCE_DIR) + "/doc/kestril.1";
const std::string kCopyright = std::string(KESTRIL_SOURCE_DIR) + "/doc/copyright";

// Runs a tool found on PATH; the test fails when it is missing.
RunResult RunTool(const std::string& name, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {}) {
  std::string tool = FindTool(name);
  EXPECT_FALSE(tool.empty()) << name << " is missing: deps.sh installs it";
  if (tool.empty()) return RunResult();
  return RunProgram(tool, args, "", env);
}

// Every file below root, as paths relative to it.
std::set<std::string> FilesBelow(const std::string& root) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.insert(entry.path().lexically_relative(root).string());
  }
  return files;
}

// The version the program's banner shows.
std::string BannerVersion() {
  std::string output = RunKestril({"-?"}).output;
  const std::string front = "KESTRIL.EXE ";
  EXPECT_EQ(output.compare(0, front.size(), front), 0) << output;
  return output.substr(front.size(), output.find(' ', front.size()) - front.size());
}

const std::set<std::string> kInstalled = {
    "bin/kestril", "share/man/man1/kestril.1.gz", "share/doc/kestril/README.md",
    "share/doc/kestril/copyright", "share/doc/kestril/changelog.gz"};

// Checks the documents installed below root (a prefix): the manual page
// and the changelog compressed as Debian has them (gzip -9n: the most
// compression, no name, no time), the manual page the source's, the
// changelog's first entry for the program's version, and the copyright
// notices the source's.
void ExpectDocuments(const std::string& root) {
  for (const std::string file : {"share/man/man1/kestril.1.gz", "share/doc/kestril/changelog.gz"}) {
    SCOPED_TRACE(file);
    const std::string bytes = ReadBytes(root + "/" + file);
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(bytes.substr(0, 3), "\x1f\x8b\x08");  // gzip, deflate
    EXPECT_EQ(bytes[3] & 0x08, 0) << "the file's name is kept";
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << "a time is kept";
    EXPECT_EQ(bytes[8], 2) << "not compressed with -9";
  }
  auto unpacked = [&](const std::string& file) {
    return RunTool("gzip", {"-dc", root + "/" + file}).output;
  };
  EXPECT_EQ(unpacked("share/man/man1/kestril.1.gz"), ReadBytes(kManualPage));
  const std::string changelog = unpacked("share/doc/kestril/changelog.gz");
  EXPECT_EQ(changelog.substr(0, changelog.find('\n')),
            "kestril (" + BannerVersion() + ") unstable; urgency=medium");
  EXPECT_EQ(ReadBytes(root + "/share/doc/kestril/copyright"), ReadBytes(kCopyright));
}

TEST(InstallTest, PrefixAndDestdir) {
  TempDir dir;
  RunResult install = RunTool("cmake", {"--install", KESTRIL_BUILD_DIR, "--prefix", dir / "p"});
  ASSERT_EQ(install.status, 0) << install.output << install.errors;
  EXPECT_EQ(FilesBelow(dir / "p"), kInstalled);
  ExpectDocuments(dir / "p");
  RunResult usage = RunProgram(dir / "p/bin/kestril", {"-nologo", "--help"});
  EXPECT_EQ(usage.status, 255);
  EXPECT_EQ(usage.output.rfind("This encodes a .WAV as a .FLAC", 0), 0u) << usage.output;

  // Without a prefix the files go below /usr/local, inside DESTDIR.
  install = RunTool("cmake", {"--install", KESTRIL_BUILD_DIR}, {"DESTDIR=" + dir / "d"});
  ASSERT_EQ(install.status, 0) << install.output << install.errors;
  std::set<std::string> expected;
  for (const std::string& file : kInstalled) expected.insert("usr/local/" + file);
  EXPECT_EQ(FilesBelow(dir / "d"), expected);
}

TEST(InstallTest, DebianPackage) {
  TempDir dir;
  RunResult pack = RunTool(
      "cpack", {"-G", "DEB", "--config", std::string(KESTRIL_BUILD_DIR) + "/CPackConfig.cmake",
                "-B", dir.path()});
  ASSERT_EQ(pack.status, 0) << pack.output << pack.errors;
  std::string arch = RunTool("dpkg", {"--print-architecture"}).output;
  arch = arch.substr(0, arch.find('\n'));
  std::string version = BannerVersion();
  std::string deb = dir / ("kestril_" + version + "_" + arch + ".deb");
  ASSERT_TRUE(PathExists(deb)) << "no " << deb << " in " << pack.output;

  auto field = [&](const std::string& name) {
    std::string value = RunTool("dpkg-deb", {"--field", deb, name}).output;
    return value.substr(0, value.find_last_not_of('\n') + 1);
  };
  EXPECT_EQ(field("Package"), "kestril");
  EXPECT_EQ(field("Version"), version);
  EXPECT_EQ(field("Architecture"), arch);
  EXPECT_NE(field("Maintainer").find('@'), std::string::npos) << field("Maintainer");
  // The dependencies come from the shared libraries the program links
  // (libFLAC is linked from its static library).
  std::string depends = field("Depends");
  for (const char* library : {"libc6", "libstdc++", "libtag"}) {
    EXPECT_NE(depends.find(library), std::string::npos) << depends;
  }
  // A summary line and one paragraph.
  std::string description = field("Description");
  EXPECT_NE(description.find("\n "), std::string::npos) << description;
  EXPECT_EQ(description.find("\n .\n"), std::string::npos) << description;

  std::string listing = RunTool("dpkg-deb", {"--contents", deb}).output;
  for (const std::string& file : kInstalled) {
    EXPECT_NE(listing.find(" ./usr/" + file + "\n"), std::string::npos) << listing;
  }
  ASSERT_EQ(RunTool("dpkg-deb", {"--extract", deb, dir / "x"}).status, 0);
  ExpectDocuments(dir / "x/usr");
}

TEST(InstallTest, ManualPage) {
  RunResult check = RunTool("groff", {"-man", "-ww", "-z", kManualPage});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.errors, "");

  // The title line names the version of the program it describes.
  std::string page = ReadBytes(kManualPage);
  std::string title = page.substr(page.find(".TH "));
  title = title.substr(0, title.find('\n'));
  EXPECT_NE(title.find("\"kestril " + BannerVersion() + "\""), std::string::npos) << title;

  // Every switch of the usage text has its entry, with both prefixes.
  std::string usage = RunKestril({"-nologo", "-?"}).output;
  int switches = 0;
  for (size_t at = usage.find("\n/"); at != std::string::npos; at = usage.find("\n/", at + 1)) {
    std::string name = usage.substr(at + 2, usage.find(' ', at) - at - 2);
    EXPECT_NE(page.find("\n.BR \\-" + name + " \", \" /" + name), std::string::npos) << name;
    switches++;
  }
  EXPECT_EQ(switches, 3) << usage;

  // Every switch that has an entry stands in the synopsis and in the
  // README's usage line, also those the usage text leaves out.
  const size_t synopsisAt = page.find(".SH SYNOPSIS");
  const std::string synopsis = page.substr(synopsisAt, page.find(".SH", synopsisAt + 1) - synopsisAt);
  const std::string readme = ReadBytes(std::string(KESTRIL_SOURCE_DIR) + "/README.md");
  const size_t usageAt = readme.find("\nkestril [") + 1;
  const std::string usageLine = readme.substr(usageAt, readme.find('\n', usageAt) - usageAt);
  const std::regex entry("\n\\.BR \\\\-(\\w+) \", \" /\\1\n");
  int entries = 0;
  for (std::sregex_iterator it(page.begin(), page.end(), entry), end; it != end; ++it) {
    const std::string name = (*it)[1];
    EXPECT_NE(synopsis.find("\n.RB [ \\-" + name + " ]\n"), std::string::npos) << name;
    EXPECT_NE(usageLine.find(" [/" + name + "]"), std::string::npos) << name;
    entries++;
  }
  EXPECT_EQ(entries, 7);
}

}  // namespace
