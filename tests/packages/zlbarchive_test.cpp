// The archive reader against archives from talvo-pack and from the tests'
// own writer: good archives in every storage form, and every way an archive
// can be damaged or hostile.
#include "packagetest.h"
#include "zlbtestwriter.h"

#include "config/codec.h"
#include "packages/crc32.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace zlbtest;

namespace {
// The reader's exact message for a damaged archive, matched as text, so any change to the reader's
// wording must be made here too.
const QString kCorrupted = QStringLiteral("The archive file appears to be corrupted");
// The exact message the reader throws when the directory (the list of entries) cannot be accepted.
const QString kFileList = QStringLiteral("Unable to read archive file list");

// The files of a small skin-like package: text, an empty file, a picture
// that spans several read blocks, noise that does not compress, and a name
// outside ASCII.
QMap<QString, QByteArray> sampleFiles()
{
    // Bytes run in groups of seven and cycle through 251 values, so the 300000 bytes compress well
    // without being a single repeated byte.
    QByteArray picture;
    for (int i = 0; i < 300000; ++i)
        picture += char((i / 7) % 251);
    // A fixed seed makes the noise the same on every run, so a failure can be repeated.
    QByteArray noise(100000, '\0');
    QRandomGenerator rng(7);
    for (char& c : noise)
        c = char(rng.generate());
    // QMap keeps the names sorted, so entries and snapshots come out in key order.
    return {
        {QStringLiteral("Ember.tsi"), "[Info]\r\nCopyright=(c) test\r\n"},
        {QStringLiteral("empty.bin"), QByteArray()},
        {QStringLiteral("main.bmp"), picture},
        {QStringLiteral("noise.bin"), noise},
        {QString::fromUtf8("Grüße.txt"), "Hallo"},
    };
}

// Builds a writer Archive from sampleFiles, passing each name through ToAnsi; storedEntries marks
// every entry stored, and compressDir chooses the directory's form.
Archive sampleArchive(bool storedEntries, bool compressDir)
{
    Archive a;
    a.compressDir = compressDir;
    const auto files = sampleFiles();
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        a.entries.append({ToAnsi(it.key()), it.value(), storedEntries});
    return a;
}

// Each test gets its own temporary directory, removed with the fixture; write and writeBytes both
// default to a.tsa, so a later call overwrites the file an earlier one produced.
class ZLB : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString path(const QString& rel) const { return tmp.filePath(rel); }
    QString write(const Archive& a, const QString& name = QStringLiteral("a.tsa")) const
    {
        a.write(path(name));
        return path(name);
    }
    QString writeBytes(const QByteArray& bytes, const QString& name = QStringLiteral("a.tsa")) const
    {
        writeFile(path(name), bytes);
        return path(name);
    }
};
} // namespace

// Every storage form from both writers reads back byte for byte.
TEST_F(ZLB, ReadsEveryStorageFormFromBothWriters)
{
    // The same files laid out under src, for talvo-pack to pack.
    const auto files = sampleFiles();
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        writeFile(path(QStringLiteral("src/") + it.key()), it.value());
    // directoryFirst is set only for the last own-writer case; every other case uses the writer's
    // default layout.
    struct Case {
        bool pack, storedEntries, compressDir, directoryFirst;
    } cases[] = {
        {true, false, true, false},   {true, true, true, false},   {true, false, false, false},
        {true, true, false, false},   {false, false, true, false}, {false, true, true, false},
        {false, false, false, false}, {false, true, false, true},
    };
    for (const Case& c : cases) {
        // The trace labels each failure with its case; directoryFirst is not printed.
        SCOPED_TRACE(testing::Message() << "talvo-pack " << c.pack << " stored " << c.storedEntries
                                        << " dir compressed " << c.compressDir);
        // One output path is reused, so each case overwrites the archive the previous case read.
        const QString file = path(QStringLiteral("case.tsa"));
        if (c.pack) {
            QStringList args;
            if (c.storedEntries)
                args << QStringLiteral("--store");
            // The test expects talvo-pack to compress the directory unless --store-dir is given,
            // as the DirCompressed check below confirms.
            if (!c.compressDir)
                args << QStringLiteral("--store-dir");
            const PackRun r = runPack(args << path(QStringLiteral("src")) << file);
            ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
        } else {
            Archive a = sampleArchive(c.storedEntries, c.compressDir);
            a.directoryFirst = c.directoryFirst;
            a.write(file);
        }
        // A fresh reader per case, with CRC checking on, so any wrong byte in any entry throws
        // during ExtractAll.
        TZLBArchive z;
        z.setCheckCRC(true);
        ASSERT_TRUE(z.Open(file));
        EXPECT_EQ(z.Trailer().DirCompressed, c.compressDir);
        ASSERT_EQ(z.Count(), files.size());
        for (int i = 0; i < z.Count(); ++i) {
            const TZLBEntry e = z.GetEntry(i);
            // Every raw directory record has the fixed length kZLBEntrySize, whichever writer
            // produced it.
            ASSERT_EQ(e.Raw().size(), kZLBEntrySize);
            ASSERT_TRUE(files.contains(e.FileName())) << qPrintable(e.FileName());
            EXPECT_EQ(e.Size(), quint32(files[e.FileName()].size()));
            EXPECT_EQ(e.CRC(), crcOf(files[e.FileName()]));
            EXPECT_EQ(e.Stored(), c.storedEntries);
            // Neither writer sets a relative directory here, so all names extract flat.
            EXPECT_TRUE(e.RelativeDir().isEmpty());
        }
        QTemporaryDir out;
        z.ExtractAll(out.path());
        // snapshot maps each file name to its contents, so names, count and bytes are all compared
        // at once.
        EXPECT_EQ(snapshot(out.path()), files);
    }
}

TEST_F(ZLB, EmptyArchiveOpensAndExtractsNothing)
{
    // An archive with no entries must open in both directory forms.
    for (bool compressDir : {true, false}) {
        TZLBArchive z;
        Archive empty;
        empty.compressDir = compressDir;
        ASSERT_TRUE(z.Open(write(empty)));
        EXPECT_EQ(z.Count(), 0);
        // The same out path serves both passes; ExtractAll of nothing must leave no file in it.
        const QString out = path(QStringLiteral("out"));
        z.ExtractAll(out);
        EXPECT_TRUE(snapshot(out).isEmpty());
    }
    // talvo-pack must answer --help with exit code 0, then pack an empty folder into an archive
    // the reader can open.
    ASSERT_EQ(runPack({QStringLiteral("--help")}).exitCode, 0);
    QDir().mkpath(path(QStringLiteral("none")));
    ASSERT_EQ(runPack({path(QStringLiteral("none")), path(QStringLiteral("p.tsa"))}).exitCode, 0);
    TZLBArchive z;
    ASSERT_TRUE(z.Open(path(QStringLiteral("p.tsa"))));
    EXPECT_EQ(z.Count(), 0);
}

// Any byte before the trailer, and the checksum itself, is covered; the
// trailer's unread bytes are not.
TEST_F(ZLB, ChecksumCoversEverythingBeforeTheTrailerOnly)
{
    // The reference archive, built in memory: deflated entries and a compressed directory.
    const QByteArray good = sampleArchive(false, true).build();
    // The test treats the last 36 bytes as the trailer, so t is its first byte.
    const qsizetype t = good.size() - 36;
    // Offsets from the first byte to the last byte before the trailer, plus t and t + 3, the
    // trailer bytes the heading comment calls the checksum; flipping bit 0x20 at any of them must
    // fail the open.
    QList<qsizetype> covered = {0, 1, 1000, t / 2, t - 10, t - 1, t + 0, t + 3};
    for (qsizetype at : covered) {
        SCOPED_TRACE(at);
        QByteArray bad = good;
        bad[at] = char(bad[at] ^ 0x20);
        TZLBArchive z;
        const Thrown e = catchZLB([&] { z.Open(writeBytes(bad)); });
        EXPECT_TRUE(e.thrown);
        EXPECT_EQ(e.kind, EZLBArchive::zeCorrupted);
        EXPECT_EQ(e.message, kCorrupted);
        // A failed Open leaves the reader closed, not half open.
        EXPECT_FALSE(z.IsOpen());
    }
    // Trailer bytes 8 to 35 are overwritten one at a time and the archive must still open and
    // extract intact; bytes 16 to 20 are left alone because the reader uses them.
    for (int at = 8; at < 36; ++at) {
        if (at >= 16 && at <= 20)
            continue; // directory offset and flag
        SCOPED_TRACE(at);
        QByteArray changed = good;
        changed[t + at] = char(0xA5);
        TZLBArchive z;
        z.setCheckCRC(true);
        ASSERT_TRUE(z.Open(writeBytes(changed)));
        QTemporaryDir out;
        z.ExtractAll(out.path());
        // Even with CRC checking on, the output matches the sample files exactly.
        EXPECT_EQ(snapshot(out.path()), sampleFiles());
    }
}

TEST_F(ZLB, FilesShorterThanTheTrailerAreCorrupt)
{
    // Every size below 36, including an empty file, must be reported as corrupt.
    for (int size : {0, 1, 20, 35}) {
        TZLBArchive z;
        const Thrown e = catchZLB([&] { z.Open(writeBytes(QByteArray(size, '\0'))); });
        EXPECT_EQ(e.message, kCorrupted) << size;
    }
    // 36 zero bytes are an archive: no entries, and the CRC of nothing is 0.
    TZLBArchive z;
    ASSERT_TRUE(z.Open(writeBytes(QByteArray(36, '\0'))));
    EXPECT_EQ(z.Count(), 0);
}

TEST_F(ZLB, ReaderStateAndMisuse)
{
    TZLBArchive z;
    // An empty path makes Open return false instead of throwing.
    EXPECT_FALSE(z.Open(QString()));
    // Count on a closed reader throws rather than returning zero.
    EXPECT_EQ(catchZLB([&] { z.Count(); }).message, QStringLiteral("No archive is currently open"));
    EXPECT_EQ(catchZLB([&] { z.ExtractAll(path(QStringLiteral("x"))); }).message,
              QStringLiteral("No archive is currently open"));
    EXPECT_EQ(catchZLB([&] { z.Open(path(QStringLiteral("missing.tsa"))); }).message,
              QStringLiteral("Archive file not found"));
    // A directory exists but cannot be opened as an archive; the message names the path.
    EXPECT_EQ(catchZLB([&] { z.Open(tmp.path()); }).message,
              QStringLiteral("Unable to open file (%1)").arg(tmp.path()));
    // A device file exists but is not a regular archive file; only the error kind is checked.
    EXPECT_EQ(catchZLB([&] { z.Open(QStringLiteral("/dev/zero")); }).kind, EZLBArchive::zeCannotOpen);

    // The sample archive has five entries, so valid indices run from 0 to 4 and both -1 and 5 must
    // throw.
    const QString file = write(sampleArchive(false, true));
    ASSERT_TRUE(z.Open(file));
    EXPECT_EQ(z.Path(), file);
    EXPECT_EQ(catchZLB([&] { z.GetEntry(-1); }).message, QStringLiteral("Index out of bounds"));
    EXPECT_EQ(catchZLB([&] { z.GetEntry(5); }).message, QStringLiteral("Index out of bounds"));
    EXPECT_FALSE(catchZLB([&] { z.GetEntry(4); }).thrown);
    // An empty path closes what was open.
    EXPECT_FALSE(z.Open(QString()));
    EXPECT_FALSE(z.IsOpen());

    // A destination below a file cannot be made.
    ASSERT_TRUE(z.Open(file));
    // plain is a file, so plain/sub cannot be created as a directory.
    writeFile(path(QStringLiteral("plain")), "x");
    EXPECT_EQ(catchZLB([&] { z.ExtractAll(path(QStringLiteral("plain/sub"))); }).message,
              QStringLiteral("Unable to create destination path"));

    // The archive changed after it was opened: not trusted.
    writeFile(file, sampleArchive(true, true).build());
    EXPECT_EQ(catchZLB([&] { z.ExtractAll(path(QStringLiteral("later"))); }).message, kCorrupted);
}

TEST_F(ZLB, EventsReportOpeningAndEachFile)
{
    TZLBArchive z;
    QStringList log, extracted;
    int opened = 0;
    // Handlers receive the archive itself; the check ties each call to z.
    z.OnArchiveOpened = [&](TZLBArchive& s) {
        EXPECT_EQ(&s, &z);
        ++opened;
    };
    // Reports with the same text collapse into one log line holding the latest percent, so the log
    // shows each phase once with its final value.
    z.OnProgress = [&](TZLBArchive&, const QString& text, int percent) {
        if (log.isEmpty() || !log.last().startsWith(text + u' '))
            log << text + u' ' + QString::number(percent);
        else
            log.last() = text + u' ' + QString::number(percent);
    };
    z.OnFileExtracted = [&](TZLBArchive&, const QString& name) { extracted << name; };
    Archive a;
    // one.txt is 200000 deflated bytes; two.txt is stored.
    a.entries = {{"one.txt", QByteArray(200000, 'a')}, {"two.txt", "2", true}};
    const QString file = write(a);
    ASSERT_TRUE(z.Open(file));
    EXPECT_EQ(opened, 1);
    // Opening reports the directory at 100 and ends with a report of the file path at 0.
    EXPECT_EQ(log, (QStringList{QStringLiteral("Extracting archive registry 100"), file + QStringLiteral(" 0")}));
    log.clear();
    const QString out = path(QStringLiteral("out"));
    z.ExtractAll(out);
    // Extraction gives each file its own phase ending at 100, then the path at 0 once more.
    EXPECT_EQ(log, (QStringList{QStringLiteral("Extracting one.txt 100"), QStringLiteral("Extracting two.txt 100"),
                                file + QStringLiteral(" 0")}));
    // OnFileExtracted receives the full destination path, in archive order.
    EXPECT_EQ(extracted, (QStringList{out + QStringLiteral("/one.txt"), out + QStringLiteral("/two.txt")}));
}

TEST_F(ZLB, LaterEntryOfTheSameNameReplacesTheEarlierUnlessTheHandlerSaysNo)
{
    Archive a;
    // Two entries named same.bmp; the later one is stored and holds "second".
    a.entries = {{"same.bmp", "first"}, {"other.txt", "o"}, {"same.bmp", "second", true}};
    const QString file = write(a);
    TZLBArchive z;
    ASSERT_TRUE(z.Open(file));
    z.ExtractAll(path(QStringLiteral("out")));
    // Without a handler, the later entry overwrites the earlier.
    EXPECT_EQ(readFile(path(QStringLiteral("out/same.bmp"))), QByteArray("second"));

    QStringList asked;
    // The handler is asked only for the name that clashes, with replace starting false; leaving it
    // false keeps the first file.
    z.OnReplaceFile = [&](TZLBArchive&, const QString& name, bool& replace) {
        asked << name;
        EXPECT_FALSE(replace);
    };
    // keep is a fresh directory, so the first same.bmp creates no clash and only the second asks.
    z.ExtractAll(path(QStringLiteral("keep")));
    EXPECT_EQ(asked, QStringList{QStringLiteral("same.bmp")});
    EXPECT_EQ(readFile(path(QStringLiteral("keep/same.bmp"))), QByteArray("first"));
}

TEST_F(ZLB, WrongEntryCrcIsCaughtOnlyWithCheckCRC)
{
    for (bool stored : {true, false}) {
        Archive a;
        // b.txt is given the CRC of different content; both stored and deflated forms are tried.
        a.entries = {{"a.txt", "fine"}, {"b.txt", "tampered", stored}};
        a.entries[1].crc = crcOf("original");
        const QString file = write(a);
        TZLBArchive z;
        ASSERT_TRUE(z.Open(file));
        const QString out = path(QStringLiteral("out%1").arg(stored));
        // Without setCheckCRC the wrong CRC goes unnoticed and the content is written as is.
        z.ExtractAll(out);
        EXPECT_EQ(readFile(out + QStringLiteral("/b.txt")), QByteArray("tampered"));

        z.setCheckCRC(true);
        // With checking on, the same entry throws, and the error records entry index 1.
        const Thrown e = catchZLB([&] { z.ExtractAll(out + QStringLiteral("-checked")); });
        EXPECT_EQ(e.message, QStringLiteral("File (1) is corrupt"));
        EXPECT_EQ(e.entry, 1);
    }
}

// Streams that end, break or are cut short before the declared size.
TEST_F(ZLB, BrokenStreamsAreCorruptAndKeepWhatWasWritten)
{
    // data compresses well; noise, from seed 3, does not, so a cut in its stream leaves a partial
    // but non-empty output.
    const QByteArray data(100000, 'z');
    QByteArray noise(100000, '\0');
    QRandomGenerator rng(3);
    for (char& c : noise)
        c = char(rng.generate());
    // The whole zlib stream of noise, of which only the first half is used.
    const QByteArray noiseStream = zlibStream(noise);
    struct Case {
        const char* what;
        Entry entry;
        bool directoryFirst;
    } cases[] = {
        // The stream is cut, and nothing follows it but the trailer.
        {"cut stream", Entry("x.bin", noise).withPayload(noiseStream.left(noiseStream.size() / 2)), true},
        // A whole stream, but it holds less than the entry declares.
        {"short stream", Entry("x.bin", data).withSize(quint32(data.size() + 1)), false},
        // Not a zlib stream at all.
        {"garbage", Entry("x.bin", data).withPayload(QByteArray(5000, '\x55')), false},
        // A stored entry running past the data.
        {"stored past the end", Entry("x.bin", data, true).withSize(quint32(data.size() + 100000)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Archive a;
        // A stored directory; directoryFirst puts it ahead of the data, so for the cut stream
        // nothing but the trailer follows.
        a.compressDir = false;
        a.directoryFirst = c.directoryFirst;
        // The good stored entry comes first, so the broken entry is always index 1.
        a.entries = {{"ok.txt", "fine", true}, c.entry};
        TZLBArchive z;
        ASSERT_TRUE(z.Open(write(a)));
        const QString out = path(QStringLiteral("out"));
        // Output from an earlier case's failed extraction is removed first.
        QDir(out).removeRecursively();
        const Thrown e = catchZLB([&] { z.ExtractAll(out); });
        EXPECT_EQ(e.message, QStringLiteral("File (1) is corrupt"));
        // Only the cut noise stream is checked for partial output: the prefix that was decoded
        // must already be on disk and match the source.
        if (QByteArray(c.what) == "cut stream") {
            // What came out before the cut stays on disk.
            EXPECT_EQ(readFile(out + QStringLiteral("/ok.txt")), QByteArray("fine"));
            const QByteArray part = readFile(out + QStringLiteral("/x.bin"));
            EXPECT_GT(part.size(), 0);
            EXPECT_LT(part.size(), noise.size());
            EXPECT_EQ(part, noise.left(part.size()));
        }
    }
}

// Inflating stops at the declared size, however much the stream holds.
TEST_F(ZLB, InflatingStopsAtTheDeclaredSize)
{
    // Four MiB of one byte, declared as only 10 bytes with the CRC of those 10, so the CRC check
    // passes only if the reader stops after exactly 10 bytes.
    const QByteArray big(4 * 1024 * 1024, 'b');
    Archive a;
    a.entries = {{"small.bmp", big}};
    a.entries[0].size = 10;
    a.entries[0].crc = crcOf(big.left(10));
    TZLBArchive z;
    z.setCheckCRC(true);
    ASSERT_TRUE(z.Open(write(a)));
    z.ExtractAll(path(QStringLiteral("out")));
    EXPECT_EQ(readFile(path(QStringLiteral("out/small.bmp"))), big.left(10));
}

namespace {
// The stream with its header naming a window of 2^(8 + cinfo) bytes.
QByteArray withWindow(QByteArray stream, int cinfo)
{
    // CMF keeps method 8 with the new window field; FLG keeps the level bits and resets the check
    // bits so that CMF*256+FLG is a multiple of 31, as zlib headers require. For cinfo 7 with
    // level bits 0x80: 120*256+128=30848, remainder 3, check 28, so FLG is 0x9C. The outer %31
    // turns a needed 31 into 0.
    const int cmf = 0x08 | (cinfo << 4), flevel = quint8(stream[1]) & 0xC0;
    stream[0] = char(cmf);
    stream[1] = char(flevel | (31 - (cmf * 256 + flevel) % 31) % 31);
    return stream;
}

// What one extraction left behind: the error, if any, and the files on disk.
struct Outcome {
    Thrown thrown;
    QMap<QString, QByteArray> files;
};

// A fresh reader with the given CRC setting and one-piece limit; Open and ExtractAll run under one
// catch, so a failure in either is recorded, and the snapshot is taken even after a throw.
Outcome extractWith(const QString& archive, bool checkCrc, qint64 wholeLimit, const QString& out)
{
    TZLBArchive z;
    z.setCheckCRC(checkCrc);
    z.setWholeInflateLimit(wholeLimit);
    Outcome o;
    o.thrown = catchZLB([&] {
        z.Open(archive);
        z.ExtractAll(out);
    });
    o.files = snapshot(out);
    return o;
}
} // namespace

// Entries up to the one-piece bound are inflated whole (libdeflate), larger
// ones block by block (zlib). Whatever a stream holds, both leave the same
// files and give the same error: a stream the one-piece way does not take
// whole (it ends early, holds more than declared, breaks, is cut, runs into
// the next entry's data) goes the other way.
TEST_F(ZLB, WholeOrBlockByBlockTheFilesAndErrorsAreTheSame)
{
    // Like the sample picture, but every thousandth byte is shifted, so the stream holds more than
    // plain repeats.
    QByteArray picture;
    for (int i = 0; i < 300000; ++i)
        picture += char((i / 7) % 251 + (i % 1000 == 0 ? i / 1000 : 0));
    QByteArray noise(100000, '\0');
    QRandomGenerator rng(5);
    for (char& c : noise)
        c = char(rng.generate());
    // The unaltered stream, from which the cut and bad-check payloads are made.
    const QByteArray stream = zlibStream(picture);
    // Matches 20,000 bytes back, beyond a small window.
    const QByteArray repeated = noise.left(20000).repeated(10);
    QByteArray badCheck = stream;
    // Flipping the lowest bit of the last byte changes the Adler-32 value that ends every zlib
    // stream.
    badCheck[badCheck.size() - 1] = char(badCheck[badCheck.size() - 1] ^ 1);
    // One entry exactly at the one-piece bound and one a byte past it, to exercise the edge
    // between the two paths.
    const QByteArray zeros(kZLBMaxWholeInflate, '\0'), moreZeros(kZLBMaxWholeInflate + 1, '\0');
    // Declared as 1000 bytes but carrying the CRC of the whole picture, so with checking on the
    // 1000 bytes fail the CRC.
    Entry tooLongWithItsCrc = Entry("a.bmp", picture).withSize(1000);
    tooLongWithItsCrc.crc = crcOf(picture);
    // b.bmp's data offset points 100 bytes into a.bmp's stream, with a CRC set from the picture's
    // first four bytes; the case expects entry 1 to be corrupt.
    Entry intoTheNext("b.bmp", "next");
    intoTheNext.offset = 100; // inside the stream of a.bmp
    intoTheNext.crc = crcOf(picture.left(4));

    struct Case {
        const char* what;
        QList<Entry> entries;
        bool checkCrc;
        int corruptEntry; // -1: extracts
    } cases[] = {
        {"stored and deflated, empty and not",
         {{"a.bmp", picture}, {"b.bin", noise}, {"c.txt", "stored", true}, {"empty.txt", ""}},
         true,
         -1},
        {"more in the stream than declared", {Entry("a.bmp", picture).withSize(1000)}, false, -1},
        {"more than declared, the CRC of it all", {tooLongWithItsCrc}, true, 0},
        {"less in the stream than declared", {Entry("a.bmp", picture).withSize(quint32(picture.size() + 1))}, true, 0},
        {"cut stream", {Entry("a.bmp", picture).withPayload(stream.left(stream.size() / 2))}, false, 0},
        {"wrong check value", {Entry("a.bmp", picture).withPayload(badCheck)}, false, 0},
        {"garbage behind the stream",
         {Entry("a.bmp", picture).withPayload(stream + QByteArray(3000, '\x55')), {"b.txt", "next"}},
         true,
         -1},
        {"no stream at all", {Entry("a.bmp", picture).withPayload(QByteArray(5000, '\x55'))}, false, 0},
        {"a smaller window, used as such",
         {Entry("a.bmp", noise).withPayload(withWindow(zlibStream(noise), 7))},
         true,
         -1},
        {"a smaller window than the stream uses (read all the same)",
         {Entry("a.bmp", repeated).withPayload(withWindow(zlibStream(repeated), 0))},
         false,
         -1},
        {"the next entry's data inside the stream", {{"a.bmp", picture}, intoTheNext}, true, 1},
        {"at the one-piece bound", {{"zeros", zeros}}, true, -1},
        {"past the one-piece bound", {{"zeros", moreZeros}}, true, -1},
    };
    // Each case is written, then extracted twice from the same archive: once with the real
    // one-piece bound, once with a bound of 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Archive a;
        a.entries = c.entries;
        const QString file = write(a);
        // Both output directories are cleared so partial output from an earlier case cannot make
        // them look alike.
        const QString whole = path(QStringLiteral("whole")), blocks = path(QStringLiteral("blocks"));
        QDir(whole).removeRecursively();
        QDir(blocks).removeRecursively();
        // With the real bound, entries up to kZLBMaxWholeInflate go the one-piece way.
        const Outcome w = extractWith(file, c.checkCrc, kZLBMaxWholeInflate, whole);
        // With a bound of 0, only empty entries fall under it, so every other entry is inflated
        // block by block.
        const Outcome b = extractWith(file, c.checkCrc, 0, blocks);
        // The one-piece run must fail exactly when the case names a corrupt entry, and at that
        // entry.
        EXPECT_EQ(w.thrown.thrown, c.corruptEntry >= 0);
        EXPECT_EQ(w.thrown.entry, c.corruptEntry);
        // Both runs must agree on whether they threw, and on the kind, entry and message.
        EXPECT_EQ(w.thrown.thrown, b.thrown.thrown);
        EXPECT_EQ(w.thrown.kind, b.thrown.kind);
        EXPECT_EQ(w.thrown.entry, b.thrown.entry);
        EXPECT_EQ(w.thrown.message, b.thrown.message);
        // Names and contents must agree too, including partial output after a failure; EXPECT_TRUE
        // avoids printing both large maps.
        EXPECT_EQ(w.files.keys(), b.files.keys());
        EXPECT_TRUE(w.files == b.files);
        if (c.corruptEntry < 0) {
            // On success every entry came out.
            EXPECT_EQ(w.files.size(), a.entries.size());
        }
    }
}

// The one place where the two differ: a stream that no encoder writes, with
// the length code 286, which zlib refuses and libdeflate reads as a match of
// 258 bytes. Taken whole it comes out as its CRC says; block by block it is
// corrupt.
TEST_F(ZLB, AStreamOnlyLibdeflateReadsComesOutWhole)
{
    // A fixed-code block: the literal 'a', length code 286, distance 1, end.
    const QByteArray odd("\x78\x01\x4b\x1c\x03\x00\xd9\xa8\x62\x24", 10);
    // The 259 bytes the stream expands to; the entry built from them carries their size and CRC,
    // which the odd payload then replaces.
    const QByteArray data(259, 'a');
    Archive a;
    a.entries = {Entry("odd.txt", data).withPayload(odd)};
    const QString file = write(a);
    // CRC checking is on in both runs, so the one-piece output must match the CRC as well as the
    // size.
    const Outcome w = extractWith(file, true, kZLBMaxWholeInflate, path(QStringLiteral("whole")));
    EXPECT_FALSE(w.thrown.thrown) << qPrintable(w.thrown.message);
    EXPECT_EQ(w.files.value(QStringLiteral("odd.txt")), data);
    const Outcome b = extractWith(file, true, 0, path(QStringLiteral("blocks")));
    EXPECT_EQ(b.thrown.message, QStringLiteral("File (0) is corrupt"));
}

// Names that would leave the destination are refused before anything is
// written; without paths a relative directory is ignored, with paths it is
// checked the same way.
TEST_F(ZLB, NamesThatLeaveTheDestinationAreRefused)
{
    // Parent references, absolute and drive paths, both separators, dot-only, blank and empty
    // names, reserved device names with extensions or a trailing space, control bytes, and a
    // colon: each must be refused.
    const QByteArray bad[] = {
        "../evil.bmp", "..\\evil.bmp", "/etc/evil", "\\evil",   "sub/evil", "sub\\evil", "C:evil",
        "c:\\evil",    "..",           ".",         "...",      "  ",       "",          "CON",
        "nul.txt",     "Com1.bmp",     "lpt9",      "aux .tsi", "a\x01z",   "a\x7fz",    "name:stream",
        "con.bmp.x",
    };
    for (const QByteArray& name : bad) {
        SCOPED_TRACE(name.toStdString());
        Archive a;
        // good.txt comes first, so the refusal must happen before even a valid earlier entry is
        // written.
        a.entries = {{"good.txt", "g"}, {name, "evil"}};
        TZLBArchive z;
        ASSERT_TRUE(z.Open(write(a)));
        const QString root = path(QStringLiteral("root"));
        QDir(root).removeRecursively();
        // The destination is two levels below root, so creating even the destination folders would
        // show up in snapshot(root).
        const QString out = root + QStringLiteral("/dest/inner");
        const Thrown e = catchZLB([&] { z.ExtractAll(out); });
        EXPECT_EQ(e.message, QStringLiteral("File (1) is corrupt"));
        EXPECT_EQ(e.entry, 1);
        // Nothing at all was written, inside or out.
        EXPECT_TRUE(snapshot(root).isEmpty()) << qPrintable(snapshot(root).keys().join(u' '));
    }
    // Names close to refused ones (a longer device-like name, a leading dot, inner dots, a high
    // byte) must extract under their FromAnsi form.
    for (const QByteArray& good : {QByteArray("console.bmp"), QByteArray("com10"), QByteArray(".hidden"),
                                   QByteArray("a..b"), QByteArray("\xe4rger.txt")}) {
        Archive a;
        a.entries = {{good, "ok"}};
        TZLBArchive z;
        ASSERT_TRUE(z.Open(write(a)));
        QTemporaryDir out;
        z.ExtractAll(out.path());
        EXPECT_EQ(snapshot(out.path()).keys(), QStringList{FromAnsi(good)});
    }

    Archive withDirs;
    // a.txt has a directory with a doubled separator and a trailing one; b.txt's directory climbs
    // two levels.
    withDirs.entries = {{"a.txt", "a", false, "sub\\\\deeper\\"}, {"b.txt", "b", false, "..\\..\\up"}};
    TZLBArchive z;
    ASSERT_TRUE(z.Open(write(withDirs)));
    QTemporaryDir flat;
    z.ExtractAll(flat.path());
    // Without paths, both directories are ignored and the files land flat.
    EXPECT_EQ(snapshot(flat.path()).keys(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    z.setExtractWithPath(true);
    QTemporaryDir nested;
    // With paths, b.txt's climbing directory is refused as entry 1, and not even the destination x
    // is created.
    EXPECT_EQ(catchZLB([&] { z.ExtractAll(nested.path() + QStringLiteral("/x")); }).message,
              QStringLiteral("File (1) is corrupt"));
    EXPECT_FALSE(QFileInfo::exists(nested.path() + QStringLiteral("/x")));
    // Only a.txt remains, and each pass swaps in a bad directory: a drive path, a climb hidden
    // behind a name, or a reserved device name as a folder.
    withDirs.entries.removeLast();
    for (const QByteArray& dir : {QByteArray("C:\\x"), QByteArray("a/../../b"), QByteArray("ok\\con")}) {
        withDirs.entries.last().dir = dir;
        ASSERT_TRUE(z.Open(write(withDirs)));
        EXPECT_EQ(catchZLB([&] { z.ExtractAll(nested.path()); }).kind, EZLBArchive::zeFileCorrupt) << dir.data();
    }
    // The doubled separator collapses, so with paths a.txt lands in sub/deeper.
    withDirs.entries.last().dir = "sub\\\\deeper\\";
    ASSERT_TRUE(z.Open(write(withDirs)));
    z.ExtractAll(nested.path());
    EXPECT_EQ(readFile(nested.path() + QStringLiteral("/sub/deeper/a.txt")), QByteArray("a"));
}

// Directory counts that cannot be, and sizes no package may declare: refused
// before memory is taken or a file is written.
TEST_F(ZLB, ImpossibleCountsAndSizesAreRefused)
{
    // upFront: refused from the count alone, before any of the directory
    // is inflated (no memory is taken for it).
    struct DirCase {
        // Unset optionals leave the writer's own count and directory offset; set ones overwrite
        // them.
        const char* what;
        std::optional<qint32> count;
        bool compressDir, upFront;
        std::optional<quint32> dirOffset;
    } dirCases[] = {
        {"negative count", -1, false, true, {}},
        {"stored directory past the end", 3, false, true, {}},
        {"a million entries", 1000000, true, true, {}},
        {"more than the stream holds", 40, true, false, {}},
        {"compressed count too large for the file", 60000, true, true, {}},
        {"directory offset past the data", {}, false, true, 0x7FFFFFFF},
        {"directory offset inside the trailer", {}, true, true, 0xFFFFFFF0},
    };
    for (const DirCase& c : dirCases) {
        SCOPED_TRACE(c.what);
        Archive a;
        a.entries = {{"a.txt", "a"}, {"b.txt", "b"}};
        a.compressDir = c.compressDir;
        a.count = c.count;
        a.dirOffset = c.dirOffset;
        TZLBArchive z;
        bool inflated = false;
        // This text appears only once the reader starts inflating the directory, so it shows
        // whether refusal came first.
        z.OnProgress = [&](TZLBArchive&, const QString& text, int) {
            inflated |= text == QLatin1String("Extracting archive registry");
        };
        const Thrown e = catchZLB([&] { z.Open(write(a)); });
        EXPECT_EQ(e.message, kFileList);
        EXPECT_FALSE(z.IsOpen());
        // upFront matters only for a compressed directory; a stored one has nothing to inflate.
        if (c.compressDir) {
            EXPECT_EQ(inflated, !c.upFront);
        }
    }
    // A real directory, well compressed, of more entries than a package may
    // have.
    Archive crowded;
    // One entry past kZLBMaxEntries, all empty and stored, so the directory is genuine and
    // compresses well.
    for (int i = 0; i <= kZLBMaxEntries; ++i)
        crowded.entries.append({QByteArray("f") + QByteArray::number(i), QByteArray(), true});
    TZLBArchive crowd;
    EXPECT_EQ(catchZLB([&] { crowd.Open(write(crowded)); }).message, kFileList);
    // Dropping one entry leaves exactly kZLBMaxEntries, which must open.
    crowded.entries.removeLast();
    ASSERT_TRUE(crowd.Open(write(crowded)));
    EXPECT_EQ(crowd.Count(), kZLBMaxEntries);

    // Returns an AssertionResult so a failure says why; nothing may appear under root, not even
    // the dest folder.
    const auto refused = [&](const Archive& a, const QString& message, qint64 cap = kZLBDefaultMaxTotalSize) {
        TZLBArchive z;
        z.setMaxTotalSize(cap);
        if (!z.Open(write(a)))
            return testing::AssertionFailure() << "did not open";
        const QString root = path(QStringLiteral("big"));
        QDir(root).removeRecursively();
        const Thrown e = catchZLB([&] { z.ExtractAll(root + QStringLiteral("/dest")); });
        if (e.message != message)
            return testing::AssertionFailure() << qPrintable(e.message);
        if (!snapshot(root).isEmpty())
            return testing::AssertionFailure() << "files were written";
        return testing::AssertionSuccess();
    };
    // A few hundred bytes declaring gigabytes, deflated and stored.
    Archive giga;
    // huge.bmp holds 1000 zero bytes but declares 3000000000 bytes; both deflated and stored forms
    // must be refused.
    giga.entries = {{"ok.txt", "fine"}, {"huge.bmp", QByteArray(1000, 0)}};
    giga.entries[1].size = 3000000000u;
    EXPECT_TRUE(refused(giga, QStringLiteral("File (1) is corrupt")));
    giga.entries[1].stored = true;
    EXPECT_TRUE(refused(giga, QStringLiteral("File (1) is corrupt")));
    // Within the cap, but more than a stream of that length can inflate to.
    giga.entries[1].stored = false;
    // 100 MiB fits under the default cap, but 1000 deflated zero bytes cannot expand that far, so
    // the size is refused before writing.
    giga.entries[1].size = 100 * 1024 * 1024;
    EXPECT_TRUE(refused(giga, QStringLiteral("File (1) is corrupt")));
    // Honest entries whose sum passes the package cap.
    Archive many;
    for (int i = 0; i < 4; ++i)
        many.entries.append({QByteArray("f") + QByteArray::number(i), QByteArray(600, 'x')});
    // Four entries of 600 bytes against a cap of 1500: f0 and f1 make 1200, f2 brings the sum to
    // 1800, so entry 2 is refused, and nothing is written at all.
    EXPECT_TRUE(refused(many, QStringLiteral("File (2) is corrupt"), 1500));
    // The same within the cap extracts.
    TZLBArchive z;
    // A cap of 2400 equals the total exactly, so a sum equal to the cap is allowed.
    z.setMaxTotalSize(2400);
    ASSERT_TRUE(z.Open(write(many)));
    z.ExtractAll(path(QStringLiteral("fits")));
    EXPECT_EQ(snapshot(path(QStringLiteral("fits"))).size(), 4);

    // A disk without room for the declared sizes.
    QString probed;
    // The free-space hook reports 2000 bytes, less than the 2400 declared, and records which
    // directory was asked about.
    z.FreeSpace = [&](const QString& dir) {
        probed = dir;
        return qint64(2000);
    };
    const Thrown e = catchZLB([&] { z.ExtractAll(path(QStringLiteral("nospace/a/b"))); });
    EXPECT_EQ(e.kind, EZLBArchive::zeNoSpace);
    // The shortage is found before any of nospace/a/b is created.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("nospace"))));
    // Since nospace/a/b does not exist, the space is asked for the nearest existing folder, the
    // cleaned temporary directory.
    EXPECT_EQ(probed, QDir::cleanPath(tmp.path()));
}

TEST_F(ZLB, PackListsAndVerifies)
{
    const auto files = sampleFiles();
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        writeFile(path(QStringLiteral("src/") + it.key()), it.value());
    // A file in a sub-folder, which only a recursive pack takes in.
    writeFile(path(QStringLiteral("src/sub/inner.txt")), "inner");
    const QString file = path(QStringLiteral("p.tsa"));
    ASSERT_EQ(runPack({path(QStringLiteral("src")), file}).exitCode, 0);
    PackRun list = runPack({QStringLiteral("--list"), file});
    ASSERT_EQ(list.exitCode, 0) << qPrintable(list.err);
    // Flat by default: the sub-folder stays out.
    EXPECT_TRUE(list.out.startsWith(QStringLiteral("5 entries, directory deflated"))) << qPrintable(list.out);
    // A listing line holds the size right-aligned in ten columns, the storage form, the CRC as
    // eight lowercase hex digits, and the name.
    EXPECT_TRUE(list.out.contains(QStringLiteral("    300000  deflated  %1  main.bmp")
                                      .arg(crcOf(files[QStringLiteral("main.bmp")]), 8, 16, QLatin1Char('0'))))
        << qPrintable(list.out);
    EXPECT_FALSE(list.out.contains(QStringLiteral("inner")));
    EXPECT_EQ(runPack({QStringLiteral("--verify"), file}).exitCode, 0);

    // A recursive, stored pack overwrites p.tsa; inner.txt is listed under the relative directory
    // sub with a backslash.
    ASSERT_EQ(
        runPack({QStringLiteral("--recursive"), QStringLiteral("--store"), path(QStringLiteral("src")), file}).exitCode,
        0);
    list = runPack({QStringLiteral("--list"), file});
    EXPECT_TRUE(
        list.out.contains(QStringLiteral("stored    %1  sub\\inner.txt").arg(crcOf("inner"), 8, 16, QLatin1Char('0'))))
        << qPrintable(list.out);
    TZLBArchive z;
    z.setExtractWithPath(true);
    ASSERT_TRUE(z.Open(file));
    QTemporaryDir out;
    z.ExtractAll(out.path());
    EXPECT_EQ(readFile(out.path() + QStringLiteral("/sub/inner.txt")), QByteArray("inner"));

    // A damaged archive and a bad entry fail --verify with the reader's message.
    QByteArray bytes = readFile(file);
    // Flipping one bit at byte 10, before the trailer, makes the whole archive fail to open.
    bytes[10] = char(bytes[10] ^ 1);
    writeFile(file, bytes);
    PackRun v = runPack({QStringLiteral("--verify"), file});
    EXPECT_EQ(v.exitCode, 1);
    EXPECT_TRUE(v.err.contains(kCorrupted)) << qPrintable(v.err);
    Archive wrong;
    wrong.entries = {{"a.txt", "a"}};
    // A wrong CRC must fail --verify, so verify checks entry CRCs and reports the entry index.
    wrong.entries[0].crc = 1;
    v = runPack({QStringLiteral("--verify"), write(wrong)});
    EXPECT_EQ(v.exitCode, 1);
    EXPECT_TRUE(v.err.contains(QStringLiteral("File (0) is corrupt"))) << qPrintable(v.err);

    // Names no package may carry are refused when building.
    writeFile(path(QStringLiteral("dev/CON.bmp")), "x");
    PackRun b = runPack({path(QStringLiteral("dev")), path(QStringLiteral("dev.tsa"))});
    EXPECT_EQ(b.exitCode, 1);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("dev.tsa"))));
    EXPECT_EQ(runPack({QStringLiteral("--bogus")}).exitCode, 2);
}

// A link standing where a file goes is replaced, never written through.
TEST_F(ZLB, ExtractionNeverWritesThroughALink)
{
    const QString outside = path(QStringLiteral("outside.txt"));
    writeFile(outside, "precious");
    const QString dest = path(QStringLiteral("dest"));
    QDir().mkpath(dest);
    // The link sits where main.bmp is to be extracted and points at a file outside the
    // destination.
    ASSERT_TRUE(QFile::link(outside, dest + QStringLiteral("/main.bmp")));
    Archive a;
    a.entries = {{"main.bmp", "new picture"}};
    TZLBArchive z;
    ASSERT_TRUE(z.Open(write(a)));
    // Extraction must replace the link itself, so the outside file keeps its content and a regular
    // file takes the link's place.
    z.ExtractAll(dest);
    EXPECT_EQ(readFile(outside), QByteArray("precious"));
    EXPECT_FALSE(QFileInfo(dest + QStringLiteral("/main.bmp")).isSymLink());
    EXPECT_EQ(readFile(dest + QStringLiteral("/main.bmp")), QByteArray("new picture"));
}

// The CRC the reader uses (libdeflate's, folded with carry-less
// multiplication) against zlib's over the lengths where folding changes
// course (the 64-byte lanes, the 16-byte tail, the bytes after it), at odd
// start addresses, and continued from a CRC already under way.
TEST(Crc32, MatchesZlibAtEveryBoundary)
{
    // Random bytes from seed 11, long enough for the largest length plus the largest offset.
    QByteArray data(70000, '\0');
    QRandomGenerator rng(11);
    for (char& c : data)
        c = char(rng.generate());
    // zlib's crc32 with its Bytef and uInt types is the reference each result is compared against.
    const auto* bytes = reinterpret_cast<const Bytef*>(data.constData());
    // Lengths on both sides of 16, 64 and their multiples, then large ones; offsets misalign the
    // start, and the start values test continuing from an existing CRC, including all bits set.
    for (const int len : {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 81, 127, 128, 129, 143, 191, 4096, 65535, 65600}) {
        for (const int offset : {0, 1, 3, 8, 13}) {
            for (const uint32_t start : {0u, 0xdeadbeefu, 0xffffffffu}) {
                const auto want = uint32_t(crc32(start, bytes + offset, uInt(len)));
                EXPECT_EQ(Crc32Update(start, bytes + offset, size_t(len)), want)
                    << "length " << len << " offset " << offset << " start " << start;
            }
        }
    }
    // Split anywhere, the CRC comes out the same.
    const auto whole = uint32_t(crc32(0, bytes, uInt(data.size())));
    for (const int split : {1, 63, 64, 1000, 69999}) {
        // A CRC over any head, continued over the rest, must equal the reference, including splits
        // at 1 and one byte before the end.
        const uint32_t head = Crc32Update(0, bytes, size_t(split));
        EXPECT_EQ(Crc32Update(head, bytes + split, size_t(data.size() - split)), whole) << "split " << split;
    }
}
