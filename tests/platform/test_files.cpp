// PC files and folders: lengths, times, folder creation, listing, removal.
#include "platform/platform.h"
#include "tests/support/image_builder.h"
#include "tests/support/fuse_mount.h"
#include "tests/support/skipped_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using imagebuilder::ReadWholeFile;
using imagebuilder::TempDir;
using imagebuilder::WriteWholeFile;
using namespace platform;

namespace {

// lstat does not follow a link, so a dangling link also counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The file systems owners copy to, as the PC-name helpers meet them.
struct FsRow {
  const char* Name;
  const char* Fuse;   // the kind MountFuse makes of it; nullptr: modelled only
  PcFsModel Model;
  // Folds: names differing only in case clash. TakesUnicode: non-ASCII names are accepted.
  // Refuses: reserved characters are rejected.
  bool Folds, TakesUnicode, Refuses;
  bool LosesRenamedFolders = false, RefusesDevices = false;
};

std::vector<FsRow> FsRows() {
  // Builds each file system's name check. It gives `error` for a reserved character or a trailing
  // blank, for any byte with the high bit set when asciiOnly, and for a "con." prefix, in any
  // case, when devices is set.
  auto refuse = [](int error, bool asciiOnly, bool devices = false) {
    return [=](const std::string& n) {
      const bool bad = n.find_first_of("<>:\"|?*") != std::string::npos || n.back() == ' ' ||
                       (asciiOnly && std::any_of(n.begin(), n.end(), [](char c) { return c & 0x80; })) ||
                       (devices && strncasecmp(n.c_str(), "con.", 4) == 0);
      return bad ? error : 0;
    };
  };
  return {{"ext4", nullptr, {}, false, true, false},
          {"vfat", nullptr, {false, true, true, false, refuse(EINVAL, false)}, true, true, true},
          {"FUSE exFAT", "exfat", {true, true, true, false, refuse(ENOENT, false)}, true, true, true},
          {"FUSE FAT32", "fat", {true, true, true, true, refuse(EPERM, true), true}, true, false, true, true},
          {"NTFS windows_names", "ntfs", {true, false, false, false, refuse(EINVAL, false, true)}, false, true, true,
           false, true}};
}

// Create, replace, fold, refuse, change case, set aside and truncate in `d`.
void NameOperations(const std::string& d, const FsRow& row) {
  const std::string film = d + "/film.ts";
  // The file is written as "one" and replaced with "two"; the later truncate checks depend on it
  // being 3 bytes.
  ASSERT_TRUE(PcFileWriteNew(film, "one", 3)) << strerror(LastError());
  EXPECT_TRUE(PcFileReplace(film, "two", 3)) << strerror(LastError());
  EXPECT_EQ(ReadWholeFile(film), "two");
  const int fd = PcFileCreate(d + "/FILM.TS");
  // Creating FILM.TS fails only where case folds, because it then clashes with film.ts.
  EXPECT_EQ(fd < 0, row.Folds);
  if (fd >= 0) close(fd), PcRemove(d + "/FILM.TS");
  EXPECT_EQ(PcFileWriteNew(d + "/\xC3\x84rger.rec", "A", 1), row.TakesUnicode);
  // A refused non-ASCII name reports kNameRefused, not an errno.
  EXPECT_EQ(LastError(), row.TakesUnicode ? 0 : kNameRefused);
  // The second non-ASCII name is accepted only where non-ASCII is accepted and names do not fold;
  // folding makes it clash with the first.
  EXPECT_EQ(PcFileWriteNew(d + "/\xC3\xA4rger.rec", "a", 1), row.TakesUnicode && !row.Folds);
  EXPECT_EQ(PcFileWriteNew(d + "/a<b.ts", "x", 1), !row.Refuses);
  EXPECT_EQ(PcFileErrorText(LastError()), row.Refuses ? "the target file system refused the name" : "unknown failure");
  EXPECT_EQ(PcFileWriteNew(d + "/CON.rec", "x", 1), !row.RefusesDevices);
  // Only a folder that is there, and takes a plain name, refuses a name.
  EXPECT_LT(PcFileCreate(d + "/gone/x.ts"), 0);
  // A missing folder reports ENOENT, not kNameRefused, even where the file system refuses names.
  EXPECT_EQ(LastError(), ENOENT);
  for (const int error : {EACCES, EPERM, EROFS}) {
    // The filter fails only Create calls under d, and LastError must pass the injected errno
    // through unchanged.
    SetPcFaultFilter([&](PcCall call, const std::string& p, int) { return call == PcCall::Create && p.rfind(d, 0) == 0 ? error : 0; });
    EXPECT_LT(PcFileCreate(d + "/x.ts"), 0);
    EXPECT_EQ(LastError(), error);
    SetPcFaultFilter(nullptr);
  }
  // Renames in the list: a refused name moves nothing, a folder keeps what it
  // holds, and a first name that cannot be removed leaves no second one.
  ASSERT_TRUE(PcFileWriteNew(d + "/keep.ts", "keep", 4) && MakePath(d + "/Box") && PcFileWriteNew(d + "/Box/in.ts", "in", 2));
  EXPECT_EQ(PcRenameNoReplace(d + "/keep.ts", d + "/Neu:Name?.ts"), !row.Refuses);
  EXPECT_EQ(LastError(), row.Refuses ? kNameRefused : 0);
  if (row.Refuses) {
    EXPECT_EQ(ReadWholeFile(d + "/keep.ts"), "keep");
  } else {
    // Renames the file back, so keep.ts exists again for the removal check below.
    EXPECT_TRUE(PcRenameNoReplace(d + "/Neu:Name?.ts", d + "/keep.ts"));
  }
  EXPECT_EQ(PcRenameNoReplace(d + "/Box", d + "/Kiste"), !row.LosesRenamedFolders);
  EXPECT_EQ(LastError(), row.LosesRenamedFolders ? kFolderRenameLoses : 0);
  // Where folder renames are refused, Box keeps its file.
  EXPECT_EQ(ReadWholeFile(d + (row.LosesRenamedFolders ? "/Box/in.ts" : "/Kiste/in.ts")), "in");
  SetPcFaultFilter([&](PcCall call, const std::string& p, int) { return call == PcCall::Remove && p == d + "/keep.ts" ? EROFS : 0; });
  const bool moved = PcRenameNoReplace(d + "/keep.ts", d + "/kept.ts");
  SetPcFaultFilter(nullptr);
  // With removal of the first name failing, exactly one of the two names exists afterwards.
  EXPECT_EQ(Exists(d + "/keep.ts") + Exists(d + "/kept.ts"), 1);
  EXPECT_EQ(ReadWholeFile(d + (moved ? "/kept.ts" : "/keep.ts")), "keep");
  ASSERT_TRUE(PcRenameNoReplace(film, d + "/Film.ts")) << strerror(LastError());
  std::vector<FolderEntry> names;
  ASSERT_TRUE(ListFolder(d, names));
  // Ten times the count of "Film.ts" plus the count of "film.ts" equals 10 only when there is one
  // Film.ts and no film.ts. So the rename that changes only case works even where names fold.
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const FolderEntry& e) { return e.Name == "Film.ts"; }) * 10 +
                std::count_if(names.begin(), names.end(), [](const FolderEntry& e) { return e.Name == "film.ts"; }), 10);
  std::string aside;
  ASSERT_TRUE(PcSetAside(d + "/Film.ts", aside)) << strerror(LastError());
  const int h = PcFileOpen(aside, true);
  // The file holds 3 bytes, so truncating to 3 does not shrink it; that fails under a model that
  // only allows shrinking.
  EXPECT_EQ(TruncateHandle(h, 3), !row.Model.TruncateOnlyShrinks);
  EXPECT_TRUE(TruncateHandle(h, 1));
  close(h);
  EXPECT_TRUE(PcRemove(aside));
  EXPECT_FALSE(Exists(aside));
  // The second pass writes over the pair from the first pass. The two files read "11" and then
  // "22".
  for (const std::string n : {"1", "2"}) {   // a dump's two files, saved and saved over
    PcFileReplacement scd, scc;
    ASSERT_TRUE(PcFileReplaceBegin(d + "/d.scd", scd) && PcFileReplaceBegin(d + "/d.scc", scc));
    ASSERT_TRUE(PcFileReplaceWrite(scd, n.data(), 1) && PcFileReplaceWrite(scc, n.data(), 1));
    EXPECT_TRUE(PcFileReplaceCommitPair(scd, scc)) << strerror(LastError());
    EXPECT_EQ(ReadWholeFile(d + "/d.scd") + ReadWholeFile(d + "/d.scc"), n + n);
  }
}

}  // namespace

// Each PC-name operation on each file system a recording is copied to:
// modelled on the test folder's own, and for real through FUSE where a
// mount can be made here.
TEST(PcNames, EveryOperationWorksAsEachFileSystemAnswers) {
  EXPECT_EQ(PcNameFoldKey("\xC3\x84rger \xC5\xA0KODA.REC"), PcNameFoldKey("\xC3\xA4rger \xC5\xA1koda.rec"));
  // The fold key does not make this non-ASCII letter equal to a two-letter ASCII spelling.
  EXPECT_NE(PcNameFoldKey("Stra\xC3\x9F" "e"), PcNameFoldKey("Strasse"));
  testenv::SkippedRows skipped;
  for (const FsRow& row : FsRows())
    for (const bool real : {false, true}) {
      SCOPED_TRACE(std::string(row.Name) + (real ? " mounted" : " modelled"));
      // Rows without a FUSE kind are only checked against the model.
      if (real && !row.Fuse) continue;
      TempDir dir;
      if (!real) {
        SetPcFsModel(row.Model);
        NameOperations(dir.Path(), row);
        // Clears the model before the next row, so the mounted pass uses real file system calls.
        SetPcFsModel(std::nullopt);
        continue;
      }
      testenv::FuseMount mount(row.Fuse, dir.Path());
      if (!mount.Why.empty()) {
        skipped.Add(row.Name, mount.Why);
        continue;
      }
      NameOperations(mount.At, row);
      Volume v;
      EXPECT_TRUE(VolumeOf(mount.At, v));
      // Only the FAT mount counts as having the 4 GB file limit.
      EXPECT_EQ(IsFat4GBLimited(v.FsName), std::string(row.Fuse) == "fat") << v.FsName;
    }
  SKIP_ROWS(skipped);
}

TEST(FileLength, RealSixtyFourBitLengths) {
  TempDir dir;
  // Sizes on both sides of 2^32, and one past it, show that the length is not cut to 32 bits.
  for (uint64_t size : {0ull, 4294967295ull, 4294967296ull, 5000000000ull}) {
    const std::string f = dir / "f.bin";
    int fd = open(f.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
    EXPECT_EQ(FileLength(f), int64_t(size));
  }
  EXPECT_EQ(FileLength(dir / "none"), -1);
  // A folder gets -1, just like a missing path.
  EXPECT_EQ(FileLength(dir.Path()), -1);
}

TEST(SyncFile, OnlyAFileThatIsThere) {
  TempDir dir;
  const std::string f = dir.Path() + "/synced.bin";
  EXPECT_FALSE(SyncFile(f));
  WriteWholeFile(f, "abc");
  EXPECT_TRUE(SyncFile(f));
}

TEST(MakePath, CreatesEveryMissingFolder) {
  TempDir dir;
  // The trailing slash is accepted, and a path that already exists counts as success.
  EXPECT_TRUE(MakePath(dir / "a/b/c/"));
  EXPECT_TRUE(MakePath(dir / "a/b/c"));      // exists already
  struct stat st;
  ASSERT_EQ(stat((dir / "a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  WriteWholeFile(dir / "file", "x");
  // Fails because a regular file stands where a folder is needed.
  EXPECT_FALSE(MakePath(dir / "file/sub"));
}

TEST(ExeDir, EndsWithASlashAndHoldsTheProgram) {
  const std::string d = ExeDir();
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d.back(), '/');
  EXPECT_TRUE(Exists(d + "platform_test_files"));
}

TEST(ListFolder, ReportsLinksAsLinksNeverAsFolders) {
  TempDir dir, outside;
  MakePath(dir / "sub");
  WriteWholeFile(dir / "file.rec", "12345");
  WriteWholeFile(dir / ".hidden", "");
  WriteWholeFile(outside / "target.bin", "abc");
  ASSERT_EQ(symlink(outside.Path().c_str(), (dir / "linkdir").c_str()), 0);
  ASSERT_EQ(symlink((outside / "target.bin").c_str(), (dir / "linkfile").c_str()), 0);
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(ListFolder(dir.Path(), entries));
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].Name, ".hidden");
  EXPECT_TRUE(entries[0].Hidden);
  EXPECT_EQ(entries[1].Name, "file.rec");
  EXPECT_TRUE(entries[1].IsRegular);
  EXPECT_EQ(entries[1].Size, 5);
  EXPECT_FALSE(entries[1].Hidden);
  EXPECT_EQ(entries[2].Name, "linkdir");
  // A link to a folder never has IsDir; LinkToDir carries that fact instead.
  EXPECT_FALSE(entries[2].IsDir);
  EXPECT_TRUE(entries[2].IsSymlink);
  EXPECT_TRUE(entries[2].LinkToDir);
  EXPECT_EQ(entries[3].Name, "linkfile");
  EXPECT_TRUE(entries[3].IsSymlink);
  EXPECT_TRUE(entries[3].IsRegular);
  // The link's size is the size of its target, 3 bytes.
  EXPECT_EQ(entries[3].Size, 3);
  EXPECT_EQ(entries[4].Name, "sub");
  EXPECT_TRUE(entries[4].IsDir);
  // A missing folder gives false.
  EXPECT_FALSE(ListFolder(dir / "none", entries));
}

// Whatever another user planted at the name (a link to a file of someone
// else, a file of the same name, a pipe, a folder) is never written through,
// never blocks, and each write either takes a fresh file or is refused.
TEST(SafePcWrites, NothingPlantedIsFollowedOrBlocks) {
  enum Planted { None, Link, Regular, Fifo, Folder, FullDisk };
  enum Op { Create, CreateFree, WriteNew, Replace, Append };
  struct Row { Planted planted; Op op; bool ok; };
  const Row rows[] = {
      {None, Create, true},     {Link, Create, false},    {Regular, Create, false},
      {Fifo, Create, false},    {Regular, CreateFree, true}, {Link, CreateFree, true},
      {None, WriteNew, true},   {Link, WriteNew, false},  {Regular, WriteNew, false},
      {None, Replace, true},    {Regular, Replace, true}, {Link, Replace, true},
      {Fifo, Replace, false},   {Folder, Replace, false}, {None, Append, true},
      {Link, Append, false},    {Fifo, Append, false},    {Regular, Append, true},
      {FullDisk, WriteNew, false}, {FullDisk, Replace, false},
  };
  testenv::SkippedRows skipped;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.planted) + "/" + std::to_string(row.op));
    TempDir dir;
    const std::string victim = dir / "victim.bin";
    WriteWholeFile(victim, "precious");
    std::string name = dir / "out.bin";
    int planted = 0;
    // A link to victim.bin shows whether a write goes through a planted link: victim must still
    // read "precious".
    if (row.planted == Link) planted = symlink(victim.c_str(), name.c_str());
    if (row.planted == Regular) WriteWholeFile(name, "planted");
    if (row.planted == Fifo) planted = mkfifo(name.c_str(), 0666);
    if (row.planted == Folder) planted = mkdir(name.c_str(), 0755);
    ASSERT_EQ(planted, 0);
    // A file system with no room left: a small tmpfs, filled.
    const std::string full = dir / "full";
    if (row.planted == FullDisk) {
      mkdir(full.c_str(), 0755);
      // A 64k tmpfs is filled with 16-byte writes until a write fails, so any new file under it
      // meets ENOSPC.
      if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0) {
        skipped.Add("a full disk", "a small tmpfs cannot be mounted here (needs root)");
        continue;
      }
      const int filler = open((full + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
      while (write(filler, "0123456789abcdef", 16) == 16) {
      }
      close(filler);
      name = full + "/out.bin";
    }
    bool ok = false;
    int fd = -1;
    switch (row.op) {
      case Create: fd = PcFileCreate(name); break;
      case CreateFree: fd = PcFileCreateFree(name); break;
      case Append: fd = PcFileAppend(name); break;
      case WriteNew: ok = PcFileWriteNew(name, "data", 4); break;
      case Replace: ok = PcFileReplace(name, "data", 4); break;
    }
    // For the calls that return a descriptor, success means the write and the close both succeed.
    if (fd >= 0) ok = PcFileWriteAll(fd, "data", 4) && PcFileClose(fd);
    EXPECT_EQ(ok, row.ok);
    if (row.planted == FullDisk) {
      // The real reason, and nothing left under the name.
      EXPECT_EQ(LastError(), ENOSPC);
      // A write that failed for lack of space leaves nothing under the name.
      EXPECT_FALSE(Exists(name));
      EXPECT_EQ(umount2(full.c_str(), MNT_DETACH), 0);
      continue;
    }
    EXPECT_EQ(ReadWholeFile(victim), "precious");
    // Only CreateFree over an existing entry moves to a new name.
    const bool renamed = ok && row.op == CreateFree && row.planted != None;
    EXPECT_TRUE(!ok || ReadWholeFile(name).find("data") != std::string::npos);
    // The check expects `name` to hold out_2.bin after CreateFree avoided a planted entry; in
    // every other case it keeps out.bin.
    EXPECT_EQ(name, renamed ? dir / "out_2.bin" : dir / "out.bin");
  }
  SKIP_ROWS(skipped);
}

// Below the folder a job copies into, a link is followed only when root or
// the running user owns it; a path the system cannot name is refused with
// its own reason. Nothing is made through a refused link.
TEST(PcMakeFolder, FollowsOnlyLinksOfTheUserOrRoot) {
  const struct { uid_t owner; const char* below; bool made; int error; } rows[] = {
      {0, "link/sub", true, 0},
      {65534, "link/sub", false, EPERM},
      {65534, "link", false, EPERM},
      {0, "real/sub", true, 0},
      {0, nullptr, false, ENAMETOOLONG},   // a component longer than the system takes
  };
  testenv::SkippedRows skipped;
  for (const auto& row : rows) {
    if (row.owner != 0 && geteuid() != 0) {
      skipped.Add(row.below, "a link of another user needs root to make");
      continue;
    }
    TempDir dir, elsewhere;
    ASSERT_EQ(symlink(elsewhere.Path().c_str(), (dir / "link").c_str()), 0);
    if (row.owner != 0) {
      // lchown changes the owner of the link itself, not of its target.
      ASSERT_EQ(lchown((dir / "link").c_str(), row.owner, row.owner), 0);
    }
    // A 300-character component is longer than Linux's 255-byte NAME_MAX, which gives
    // ENAMETOOLONG.
    const std::string path = dir / (row.below ? row.below : std::string(300, 'n').c_str());
    std::string why;
    EXPECT_EQ(PcMakeFolder(path, dir.Path(), &why), row.made) << path;
    EXPECT_EQ(LastError(), row.error);
    if (row.error == ENAMETOOLONG) {
      EXPECT_EQ(why, std::strerror(ENAMETOOLONG));
    }
    if (row.error == EPERM) {
      EXPECT_NE(why.find("symbolic link owned by another user"), std::string::npos) << why;
    }
    // elsewhere/sub exists only when the link was followed, which happens only in the row owned by
    // root.
    EXPECT_EQ(Exists(elsewhere / "sub"), row.made && row.below == std::string("link/sub"));
    // PcFolderUsable gives the same answer as PcMakeFolder for each path.
    EXPECT_EQ(PcFolderUsable(path, dir.Path()), row.made);
  }
  SKIP_ROWS(skipped);
}

// A rename that must not replace never does, whatever appeared at the
// name; the two files of a dump take their names together or not at all.
TEST(PcRenameNoReplace, NeverReplacesAndPairsStayConsistent) {
  enum Op { Rename, SetAside, Pair, PairSecondFails };
  const struct { Op op; bool taken; bool ok; } rows[] = {
      {Rename, false, true}, {Rename, true, false}, {SetAside, true, true},
      {Pair, true, true},    {Pair, false, true},   {PairSecondFails, true, false},
  };
  for (const FsRow& fs : FsRows())
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(fs.Name) + " " + std::to_string(row.op) + (row.taken ? " taken" : ""));
    SetPcFsModel(fs.Model);
    // The destructor resets the model even when an ASSERT returns early from the loop body.
    struct Real { ~Real() { SetPcFsModel(std::nullopt); } } real;
    TempDir dir;
    const std::string a = dir / "d.scc", b = dir / "d.scd";
    WriteWholeFile(dir / "from", "new");
    // a + ".old" belongs to the user, so setting a aside must skip that name; 980 expects
    // ".1.old".
    if (row.taken) WriteWholeFile(a, "old a"), WriteWholeFile(b, "old b"),
                   WriteWholeFile(a + ".old", "user's");
    bool ok = false;
    std::string aside;
    if (row.op == Rename) ok = PcRenameNoReplace(dir / "from", a);
    if (row.op == SetAside) ok = PcSetAside(a, aside) && aside == a + ".1.old";
    if (row.op >= Pair) {
      PcFileReplacement ra, rb;
      ASSERT_TRUE(PcFileReplaceBegin(a, ra) && PcFileReplaceBegin(b, rb));
      ASSERT_TRUE(PcFileReplaceWrite(ra, "new a", 5) && PcFileReplaceWrite(rb, "new b", 5));
      // Removing the second temporary file makes the pair commit fail, and neither target may
      // change.
      if (row.op == PairSecondFails) ::unlink(rb.Temp.c_str());
      ok = PcFileReplaceCommitPair(ra, rb);
    }
    EXPECT_EQ(ok, row.ok);
    if (row.op == Rename) {
      EXPECT_EQ(ReadWholeFile(a), ok ? "new" : "old a");
      EXPECT_EQ(LastError(), ok ? 0 : EEXIST);
    }
    if (row.op >= Pair) {
      EXPECT_EQ(ReadWholeFile(a), ok ? "new a" : "old a");
      EXPECT_EQ(ReadWholeFile(b), ok ? "new b" : "old b");
    }
    // Only the two names and what the user had: no temporary or aside file stays.
    std::vector<FolderEntry> left;
    ASSERT_TRUE(ListFolder(dir.Path(), left));
    // With the names taken, four entries stay (from, a, b, a.old); SetAside moves a to a.1.old, so
    // it also leaves four. Without them, a rename leaves only a, and a pair leaves from, a and b.
    EXPECT_EQ(left.size(), size_t(row.taken ? 4 : row.op == Rename ? 1 : 3));
    if (row.taken) {
      EXPECT_EQ(ReadWholeFile(a + ".old"), "user's");
    }
  }
}
