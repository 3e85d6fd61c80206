// What a converted file keeps of the old one, by the built binary on real
// files: access lists, extended attributes, owner and group, permission bits
// without set-id and sticky bits, and the refusals when one of them cannot
// be kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ConversionTest.h"
#include "DirectoryListing.h"
#include "OldFileFixtures.h"
#include "Process.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "TestMount.h"
#include "TestRsaKeys.h"
#include "V1TestWriter.h"
#include "V2TestFiles.h"
#include "crypto/CryptoStartup.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace {

const char kGetfacl[] = "/usr/bin/getfacl";
const char kSetfacl[] = "/usr/bin/setfacl";
constexpr int kNobody = 65534;

// The access ACL of `path` as getfacl prints it (owner, group and every
// entry), or the default ACL of a directory with `defaults`.
std::string AclOf(const std::string& path, bool defaults = false) {
  std::vector<std::string> args = {"--omit-header", "--absolute-names"};
  args.push_back(defaults ? "--default" : "--access");
  args.push_back(path);
  ProcessResult r = RunProgram(kGetfacl, args);
  EXPECT_EQ(r.status, 0) << path << ": " << r.err;
  return r.out;
}

void SetAcl(const std::string& path, const std::vector<std::string>& setfaclArgs) {
  std::vector<std::string> args = setfaclArgs;
  args.push_back(path);
  ProcessResult r = RunProgram(kSetfacl, args);
  ASSERT_EQ(r.status, 0) << path << ": " << r.err;
}

// Every extended attribute of `path` with its value, the ACLs' own
// ("system.") left out.
std::map<std::string, std::string> AttributesOf(const std::string& path) {
  std::map<std::string, std::string> values;
  char names[4096];
  ssize_t length = ::listxattr(path.c_str(), names, sizeof names);
  EXPECT_GE(length, 0) << path << ": " << std::strerror(errno);
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    std::string name = names + at;
    if (name.rfind("system.", 0) == 0) continue;
    char value[1024];
    ssize_t size = ::getxattr(path.c_str(), name.c_str(), value, sizeof value);
    EXPECT_GE(size, 0) << name;
    values[name] = std::string(value, size < 0 ? 0 : static_cast<size_t>(size));
  }
  return values;
}

void SetAttribute(const std::string& path, const std::string& name, const std::string& value) {
  ASSERT_EQ(::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0)
      << path << " " << name << ": " << std::strerror(errno);
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

class AccessKeptTest : public ConversionTest {
 protected:
  void SetUp() override {
    if (::access(kSetfacl, X_OK) != 0 || ::access(kGetfacl, X_OK) != 0) {
      GTEST_SKIP() << "setfacl and getfacl (Debian's acl package, installed by scripts/setup.sh) are missing";
    }
    // Other users (the ACL entries below, the runs as nobody) may enter.
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(dir.Write("pw.txt", std::string(kPassword) + "\n").c_str(), 0644);
  }

  static bool Root() { return ::geteuid() == 0; }

  // The runs as nobody need a binary that nobody can reach and start.
  void UseToolNobodyCanRun() {
    tool = ToolThatUserCanRun(kNobody, dir / "bin");
    ASSERT_FALSE(tool.empty()) << "nobody (uid " << kNobody << ") cannot start " << ToolPath() << " nor a copy of it";
  }
};

// The old file's access ACL (one that shuts one user out, or none beyond
// the permission bits), its extended attributes and its mode are what the
// new file has, also where the directory's default ACL would give the new
// file another access list, and in an RSA run, whose key slot is added
// through a copy of the new file.
TEST_F(AccessKeptTest, AccessListAndAttributesAreCarriedOver) {
  KALSHIFT_SKIP_ON_WINDOWS("POSIX owners, groups, ACLs and extended attributes; Windows carries the DACL");
  SetAcl(dir.MakeDir("shared"), {"-d", "-m", "u::rwx,g::rwx,o::rwx,u:" + std::to_string(kNobody) + ":rwx"});
  SetAcl(dir.MakeDir("out"), {"-d", "-m", "u::rwx,g::rwx,o::rwx,g:" + std::to_string(kNobody) + ":rwx"});
  dir.Write("alice.pem", SharedTestRsaKey(0).privatePem);
  const std::string denyNobody = "u::rw-,u:" + std::to_string(kNobody) + ":---,g::r--,m::r--,o::r--";
  struct Case {
    std::string label;
    std::string name;          // the old file, in "shared"
    std::string acl;           // for setfacl --set; empty: no entries beyond the mode
    std::vector<std::string> args;
    std::string output;        // the new file
    bool rsa = false;
  };
  const std::vector<Case> cases = {
      {"in place, one user shut out", "shared/deny.kal", denyNobody, {}, "shared/deny.kal"},
      {"in place, no ACL", "shared/plain.kal", "", {}, "shared/plain.kal"},
      {"to --outdir", "shared/out.kal", denyNobody, {"--outdir=out"}, "out/out.kal"},
      {"RSA run", "shared/rsa.kal", denyNobody, {}, "shared/rsa.kal", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    V1WriteOptions options;
    if (c.rsa) options.users.push_back({.userName = "alice", .keyType = 1, .publicKeyPem = SharedTestRsaKey(0).publicPem});
    const std::string plain = Pattern(3000);
    const std::string path = MakeOld(c.name, plain, options);
    // The directory's default ACL gave the old file an access ACL: replace it.
    ::chmod(path.c_str(), 0644);
    if (c.acl.empty()) {
      SetAcl(path, {"-b"});
    } else {
      SetAcl(path, {"--set", c.acl});
    }
    SetAttribute(path, "user.origin", "kept value");
    SetAttribute(path, "user.empty", "");
    if (Root()) {
      SetAttribute(path, "trusted.kalshift-test", std::string("\0\1binary", 8));
      SetAttribute(path, "security.kalshift-test", "label");
    }
    const std::string aclBefore = AclOf(path);
    auto attributesBefore = AttributesOf(path);
    if (Root()) {
      // File capabilities (version 2: effective, CAP_NET_BIND_SERVICE) are
      // privileges of a program and stay behind.
      const uint32_t capability[5] = {0x02000001, 1u << 10, 0, 0, 0};
      SetAttribute(path, "security.capability", std::string(reinterpret_cast<const char*>(capability), 20));
    }
    const mode_t modeBefore = StatOf(path).st_mode & 07777;

    std::vector<std::string> args = c.args;
    if (c.rsa) {
      args.insert(args.end(), {"--rsa-key=alice.pem", "--rsa-key-username=alice"});
    } else {
      args.push_back("--password-file=pw.txt");
    }
    args.push_back(c.name);
    ProcessResult r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string output = dir / c.output;
    EXPECT_EQ(r.err, "Converted " + c.name + (c.output == c.name ? "" : " to " + c.output) + " (2023103 to 2026102)\n");
    EXPECT_TRUE(ToString(ReadV2(output, kPassword).data) == plain);
    EXPECT_EQ(AclOf(output), aclBefore);
    EXPECT_EQ(AttributesOf(output), attributesBefore);
    EXPECT_EQ(attributesBefore.count("user.origin"), 1u);
    EXPECT_EQ(StatOf(output).st_mode & 07777, modeBefore);
    if (!c.acl.empty() && Root()) {
      // The entry works: the user it names cannot read the new file, which
      // everyone else may.
      ProcessOptions asNobody;
      asNobody.runAsUser = kNobody;
      EXPECT_NE(RunProgram("/bin/cat", {output}, asNobody).status, 0);
      asNobody.runAsUser = kNobody - 1;
      EXPECT_EQ(RunProgram("/bin/cat", {output}, asNobody).status, 0);
    }
  }
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));
}

// An output directory on a file system without ACLs and extended
// attributes: a file whose access list or attributes would be lost there
// fails with the system's reason and leaves nothing behind; one whose
// permission bits are all it has is converted.
TEST_F(AccessKeptTest, WhatCannotBeCarriedFailsTheFile) {
  KALSHIFT_SKIP_ON_WINDOWS("POSIX owners, groups, ACLs and extended attributes; Windows carries the DACL");
  if (!Root()) GTEST_SKIP() << "mounting a file system without ACLs needs root";
  // A file system without ACLs and extended attributes.
  TestMount mount(dir / "plainfs", "ramfs", "mode=0755");
  if (!mount.Mounted()) GTEST_SKIP() << mount.Why();
  struct Case {
    std::string name;
    std::string acl;        // for setfacl -m; empty: none
    std::string attribute;  // a user.* attribute to set; empty: none
    std::string err;        // empty: converted
  };
  const std::vector<Case> cases = {
      {"acl.kal", "u:" + std::to_string(kNobody) + ":---", "",
       "ERROR: Cannot carry the access list of acl.kal over to the new file: Operation not supported\n"},
      {"attr.kal", "", "user.origin",
       "ERROR: Cannot carry the extended attributes of attr.kal over to the new file: Operation not supported\n"},
      {"plain.kal", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeOld(c.name, "data of " + c.name);
    ::chmod(path.c_str(), 0640);
    if (!c.acl.empty()) SetAcl(path, {"-m", c.acl});
    if (!c.attribute.empty()) SetAttribute(path, c.attribute, "value");
    const std::string before = ReadWholeFile(path);
    const auto listing = RelativePathsUnder(dir / "plainfs");
    ProcessResult r = Run({"--password-file=pw.txt", "--outdir=plainfs", c.name});
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(StatOf(dir / ("plainfs/" + c.name)).st_mode & 07777, 0640u);
      EXPECT_EQ(ToString(ReadV2(dir / ("plainfs/" + c.name), kPassword).data), "data of " + c.name);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(RelativePathsUnder(dir / "plainfs"), listing);
    }
    EXPECT_EQ(ReadWholeFile(path), before);
  }
}

// A user who may write the directory but does not own the file cannot give
// its new file the old owner: converting it in place is refused, nothing
// changes; nor can the owner give it a group the owner is not a member of.
// The owner converts it, root converts anybody's file, and a copy in
// another directory belongs to whoever made it.  The runs as nobody take the
// ways where the owner or group cannot be set, and a new file never grants
// the group or others a bit that the old file did not.
TEST_F(AccessKeptTest, InPlaceConversionKeepsTheOwnerOrIsRefused) {
  KALSHIFT_SKIP_ON_WINDOWS("POSIX owners, groups, ACLs and extended attributes; Windows carries the DACL");
  if (!Root()) GTEST_SKIP() << "files of other users are made as root";
  UseToolNobodyCanRun();
  if (HasFatalFailure()) return;
  const uid_t other = 12345;
  const gid_t otherGroup = 12346;
  dir.MakeDir("out");
  ::chmod((dir / "out").c_str(), 0777);
  struct Case {
    std::string label;
    std::string name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    int runAs;  // -1: root
    std::vector<std::string> args;
    std::string err;  // empty: converted
    std::string output;
    uid_t newOwner;
    gid_t newGroup;
    mode_t newMode;
  };
  auto refused = [](const std::string& name, uid_t uid, gid_t gid) {
    return "ERROR: Cannot give the new file for " + name + " the owner and group of the old file (uid " +
           std::to_string(uid) + ", gid " + std::to_string(gid) +
           "): Operation not permitted; only its owner or root can convert it in place\n";
  };
  const std::vector<Case> cases = {
      {"another user's file in place", "a.kal", other, otherGroup, 0644, kNobody, {},
       refused("a.kal", other, otherGroup), "", 0, 0, 0},
      {"in place through --outdir", "b.kal", other, otherGroup, 0644, kNobody, {"--outdir=.", "-o"},
       refused("b.kal", other, otherGroup), "", 0, 0, 0},
      {"the owner's own file", "c.kal", kNobody, kNobody, 0644, kNobody, {}, "", "c.kal", kNobody, kNobody, 0644},
      {"root, another user's file", "d.kal", other, otherGroup, 0644, -1, {}, "", "d.kal", other, otherGroup, 0644},
      // The copy is the converting user's: no group access, others as before.
      {"a copy in another directory", "e.kal", other, otherGroup, 0644, kNobody, {"--outdir=out"}, "", "out/e.kal",
       kNobody, kNobody, 0604},
      {"root's file in place", "f.kal", 0, 0, 0644, kNobody, {}, refused("f.kal", 0, 0), "", 0, 0, 0},
      {"the owner's own file, owner only", "g.kal", kNobody, kNobody, 0600, kNobody, {}, "", "g.kal", kNobody,
       kNobody, 0600},
      {"the owner's own file, group may read", "h.kal", kNobody, kNobody, 0640, kNobody, {}, "", "h.kal", kNobody,
       kNobody, 0640},
      {"the owner's file of a group the owner is not in", "i.kal", kNobody, otherGroup, 0640, kNobody, {},
       refused("i.kal", kNobody, otherGroup), "", 0, 0, 0},
      // Not the old group: its bits go.
      {"a copy of the owner's file of another group", "j.kal", kNobody, otherGroup, 0640, kNobody,
       {"--outdir=out"}, "", "out/j.kal", kNobody, kNobody, 0600},
      // Not the old owner: the group's bits go too, though the group is kept.
      {"a copy of root's file of the user's group", "k.kal", 0, kNobody, 0660, kNobody, {"--outdir=out"}, "",
       "out/k.kal", kNobody, kNobody, 0600},
  };
  // The directory (not its files) is writable by nobody.
  const std::string shared = dir.MakeDir("shared");
  ::chmod(shared.c_str(), 0777);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = MakeOld("shared/" + c.name, "owned data");
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const std::string before = ReadWholeFile(path);
    const auto listing = RelativePathsUnder(dir.path());
    ProcessOptions options;
    options.runAsUser = c.runAs;
    options.workingDirectory = shared;
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
      if (a == "--outdir=out") a = "--outdir=../out";
    }
    args.insert(args.end(), {"--password-file=../pw.txt", c.name});
    ProcessResult r = Run(args, options);
    if (!c.err.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(ReadWholeFile(path), before);
      EXPECT_EQ(StatOf(path).st_uid, c.owner);
      EXPECT_EQ(StatOf(path).st_gid, c.group);
      EXPECT_EQ(StatOf(path).st_mode & 07777, c.mode);
      EXPECT_EQ(RelativePathsUnder(dir.path()), listing);
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string output = c.output.rfind("out/", 0) == 0 ? dir / c.output : shared + "/" + c.output;
    EXPECT_EQ(ToString(ReadV2(output, kPassword).data), "owned data");
    struct stat st = StatOf(output);
    EXPECT_EQ(st.st_uid, c.newOwner);
    EXPECT_EQ(st.st_gid, c.newGroup);
    EXPECT_EQ(st.st_mode & 07777, c.newMode);
    EXPECT_EQ(st.st_mode & 0077 & ~c.mode, 0u) << "bits granted that the old file did not grant";
  }
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));
}

// Set-user-ID, set-group-ID and sticky bits mean nothing for encrypted
// data and are not carried; the permission bits are.
TEST_F(AccessKeptTest, SetIdAndStickyBitsAreNotCarried) {
  KALSHIFT_SKIP_ON_WINDOWS("POSIX owners, groups, ACLs and extended attributes; Windows carries the DACL");
  const std::vector<std::pair<mode_t, mode_t>> modes = {
      {04755, 0755}, {02750, 0750}, {01644, 0644}, {07777, 0777}, {06000, 0}};
  for (const auto& [before, after] : modes) {
    const std::string name = "m" + std::to_string(before) + ".kal";
    const std::string path = MakeOld(name, "mode " + name);
    ASSERT_EQ(::chmod(path.c_str(), before), 0);
    ASSERT_EQ(StatOf(path).st_mode & 07777, before);
    ProcessResult r = Run({"--password-file=pw.txt", name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(StatOf(path).st_mode & 07777, after) << std::oct << before;
    EXPECT_EQ(ToString(ReadV2(path, kPassword).data), "mode " + name);
  }
}

}  // namespace
