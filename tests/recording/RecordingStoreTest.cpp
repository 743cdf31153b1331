#include "InprocPlaybackSession.h"
#include "LogCapture.h"
#include "RecordingTestSupport.h"
#include "ScopedEnvironment.h"
#include "StoreDialect.h"
#include "StoreLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <atomic>
#include <iostream>

using namespace RecordingTestSupport;
using Type = PlaybackSessionIf::UnitRequestType;

namespace {
const Type kCur = PlaybackSessionIf::RequestCurrent, kPrev = PlaybackSessionIf::RequestPrevious,
           kNext = PlaybackSessionIf::RequestNext;

// Runs `statements` on the database itself, past the store, then sets its schema version unless it is
// negative; returns the first value the last statement yields.
QVariant rawSql(const QString& location, const QStringList& statements, int version = -1)
{
    const StoreLocation where = StoreLocation::parse(location);
    const StoreDialect dialect(where.kind());
    QVariant result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(dialect.driverName(), "raw");
        dialect.configure(db, where);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        for (const QString& sql : statements)
            EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << q.lastError().text().toStdString();
        result = q.next() ? q.value(0) : QVariant();
        QString error;
        EXPECT_TRUE(version < 0 || dialect.writeVersion(db, version, &error)) << error.toStdString();
    }
    QSqlDatabase::removeDatabase("raw");
    return result;
}

INSTANTIATE_TEST_SUITE_P(Engines, EachStoreKind,
                         ::testing::Values(StoreLocation::KIND_SQLITE, StoreLocation::KIND_POSTGRESQL),
                         [](const auto& info) {
                             return info.param == StoreLocation::KIND_POSTGRESQL ? "PostgreSQL" : "SQLite";
                         });

TEST_P(EachStoreKind, UnitQueriesAtBoundariesAndGaps)
{
    TempStore temp(GetParam());
    auto store = temp.open();
    EXPECT_EQ(store->schemaVersion(), RecordingStore::SCHEMA_VERSION);
    const qint64 a = store->addStream("a", "detail", "sdp-a");
    const qint64 b = store->addStream("b", "", "");
    QByteArray allBytes;  // every byte value survives the payload column
    for (int i = 0; i < 256; ++i)
        allBytes += char(i);
    ASSERT_GT(a, 0);
    EXPECT_EQ(store->addStream("a", "other", ""), a);  // found, not added twice
    EXPECT_EQ(store->findStream("missing"), 0);
    ASSERT_TRUE(store->writeUnits(
        {unit(a, 0, 1, "u0"), unit(a, 1, 2, "u1"), unit(a, 3, 4, "u3", "sdp-3"), unit(b, 0, 1, allBytes)}));
    // Request, time, begin of the unit found (< 0: none).
    const std::tuple<Type, double, double> cases[] = {
        {kCur, 0, 0},    {kCur, 0.5, 0},  {kCur, 1.0, 1},  {kCur, 1.999, 1}, {kCur, 2.5, -1},
        {kCur, 4.0, -1}, {kCur, -1, -1},  {kPrev, 1.0, 0}, {kPrev, 3.0, 1},  {kPrev, 0, -1},
        {kNext, 0, 1},   {kNext, 1.0, 3}, {kNext, 2.5, 3}, {kNext, 3.0, -1}};
    for (const auto& [type, t, begin] : cases) {
        RecordedUnit u;
        ASSERT_EQ(store->findUnit(a, at(t), type, &u), begin >= 0) << int(type) << " at " << t;
        if (begin >= 0) {
            EXPECT_EQ(std::make_tuple(u.begin, u.end, u.payload, u.sdp),
                      std::make_tuple(at(begin), at(begin + 1), "u" + QByteArray::number(int(begin)),
                                      QString(begin == 3 ? "sdp-3" : "sdp")))
                << int(type) << " at " << t;
        }
    }
    EXPECT_EQ(store->streamSpan(a), NTPRange(at(0), at(4)));
    EXPECT_TRUE(store->streamSpan(store->addStream("empty", "", "")).isNull());
    EXPECT_EQ(store->unitCount(b), 1);
    RecordedUnit u;
    EXPECT_TRUE(store->findUnit(b, at(0), kCur, &u) && u.payload == allBytes);

    // NTP values are unsigned; SQL compares signed BIGINTs. Times on both sides of
    // 2^63 (1968) and of the era wrap must still sort in time order.
    const qint64 s = store->addStream("s", "", "");
    const quint64 raws[] = {1ULL << 32, (1ULL << 63) - (1ULL << 32), 1ULL << 63, ~0ULL - (2ULL << 32)};
    QVector<RecordedUnit> units;
    for (quint64 raw : raws)
        units.append({s, NTPTimestamp(raw), NTPTimestamp(raw + (1ULL << 32)), "sdp", "abc"});
    ASSERT_TRUE(store->writeUnits(units));
    for (int i = 0; i + 1 < 4; ++i) {
        RecordedUnit later, earlier;
        ASSERT_TRUE(store->findUnit(s, NTPTimestamp(raws[i]), kNext, &later));
        ASSERT_TRUE(store->findUnit(s, NTPTimestamp(raws[i + 1]), kPrev, &earlier));
        EXPECT_EQ(std::make_pair(later.begin.getRaw(), earlier.begin.getRaw()), std::make_pair(raws[i + 1], raws[i]));
    }
    EXPECT_EQ(store->streamSpan(s).start().getRaw(), raws[0]);
}

TEST_P(EachStoreKind, OldStoresAreMigratedAndUnusableOnesRefusedWithTheReason)
{
    // A store of schema version 1: no encrypted flag, no time index.
    TempStore old(GetParam());
    const StoreDialect dialect(GetParam());
    rawSql(old.path,
           {QString("CREATE TABLE streams (id %1, name TEXT NOT NULL UNIQUE, detail TEXT NOT NULL, "
                    "sdp TEXT NOT NULL)")
                .arg(dialect.autoKey()),
            QString("CREATE TABLE units (id %1, stream_id BIGINT NOT NULL REFERENCES streams(id), "
                    "ntp_begin BIGINT NOT NULL, ntp_end BIGINT NOT NULL, sdp TEXT NOT NULL, payload %2 NOT NULL)")
                .arg(dialect.autoKey(), dialect.binaryType()),
            "CREATE INDEX units_by_stream ON units (stream_id)",
            "INSERT INTO streams (name, detail, sdp) VALUES ('old', '', '')",
            QString("INSERT INTO units (stream_id, ntp_begin, ntp_end, sdp, payload) VALUES (1, %1, %2, 'x', 'v1')")
                .arg(RecordingStore::toStored(at(0)))
                .arg(RecordingStore::toStored(at(1)))},
           1);
    EXPECT_EQ(old.open(RecordingStore::OPEN_EXISTING)->schemaVersion(), RecordingStore::SCHEMA_VERSION);
    ASSERT_TRUE(old.open()->writeUnits({unit(1, 1, 2)}));
    const QVector<RecordedUnit> units = old.units("old");
    ASSERT_EQ(units.size(), 2);
    EXPECT_EQ(std::make_tuple(units[0].payload, units[0].encrypted, units[1].payload),
              std::make_tuple(QByteArray("v1"), false, QByteArray("abc")));
    rawSql(old.path, {}, 99);  // a store from a newer library is left alone

    const auto create = RecordingStore::OPEN_OR_CREATE, existing = RecordingStore::OPEN_EXISTING;
    const QString none = old.dir.filePath("none.db");
    std::vector<std::tuple<QString, RecordingStore::OpenMode, const char*>> cases = {
        {old.path, existing, "schema version 99"}};
    if (GetParam() == StoreLocation::KIND_POSTGRESQL) {
        const QString server = PostgresCluster::shared().location().section('/', 0, -2);
        cases.insert(cases.end(), {{server + "/kavex_none", create, "does not exist"},
                                   {PostgresCluster::shared().newDatabase(), existing, "no recordings schema"},
                                   {"postgresql://postgres:secret@127.0.0.1/postgres", create, "does not belong"},
                                   {"postgresql://postgres:secret@127.0.0.1", create, "not of the form"},
                                   {"postgresql://127.0.0.1/postgres", create, "not of the form"}});
    } else {
        QFile text(old.dir.filePath("text.db")), empty(old.dir.filePath("empty.db"));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly) && text.write(QByteArray(4096, 'x')) == 4096 && text.flush());
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        cases.insert(cases.end(), {{old.dir.path(), create, "is a directory"},
                                   {none, existing, "No recording store"},
                                   {text.fileName(), create, "not a recording store"},
                                   {text.fileName(), existing, "not a recording store"},
                                   {empty.fileName(), existing, "no recordings schema"},
                                   {"/proc/kavex-no-such-folder/store.db", create, "not writable"}});
    }
    for (const auto& [path, mode, reason] : cases) {
        RecordingStore store(Clock::system());
        EXPECT_FALSE(store.open(path, mode)) << path.toStdString();
        EXPECT_FALSE(store.isOpen());
        EXPECT_TRUE(store.errorText().contains(reason)) << store.errorText().toStdString();
        EXPECT_FALSE(store.errorText().contains("secret")) << store.errorText().toStdString();  // no password shown
    }
    EXPECT_FALSE(QFile::exists(none));  // playback never creates a store
    EXPECT_EQ(StoreLocation::resolve(""), QDir(qEnvironmentVariable("OSTKAVEX_DATA_DIR")).filePath("recordings.db"));
}

// Run only inside the child process of the test below: writes one unit per
// transaction until it is killed, reporting each commit.
TEST(RecordingStore, DISABLED_CrashChildWriter)
{
    const QString path = qEnvironmentVariable("KAVEX_CRASH_STORE");
    ASSERT_FALSE(path.isEmpty());
    RecordingStore store(Clock::system());
    ASSERT_TRUE(store.open(path, RecordingStore::OPEN_OR_CREATE));
    const qint64 s = store.addStream("crash", "", "");
    for (int i = 0;; ++i) {
        ASSERT_TRUE(store.writeUnits({unit(s, i, i + 1, QByteArray(4000, char(i)))}));
        std::cout << "committed " << i << std::endl;
    }
}

TEST(RecordingStore, KilledWriterLeavesEveryCommittedUnitReadable)
{
    TempStore temp;
    ScopedEnvironment env("KAVEX_CRASH_STORE", temp.path.toUtf8());
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=RecordingStore.DISABLED_CrashChildWriter"});
    // Each report follows its commit, so every unit reported is in the store.
    QByteArray out;
    while (out.count("committed ") < 41 && child.waitForReadyRead(20000))
        out += child.readAllStandardOutput();
    ASSERT_GE(out.count("committed "), 41) << out.toStdString();
    child.kill();  // SIGKILL: no chance to finish a write
    child.waitForFinished();

    const QVector<RecordedUnit> units = temp.units("crash");
    EXPECT_GE(units.size(), out.count("committed "));
    for (int i = 0; i < units.size(); ++i)
        EXPECT_EQ(units[i].payload, QByteArray(4000, char(i))) << i;
    EXPECT_EQ(rawSql(temp.path, {"PRAGMA integrity_check"}).toString(), "ok");
}

// A session on a store file, its answers relayed into the test thread queued (as a playback channel
// connects them) and written down as text; answers made on the caller's thread are counted.
struct Session {
    explicit Session(const QString& store, const QString& stream = "s")
    {
        QObject::connect(
            &session, &PlaybackSessionIf::playbackSessionState, &session,
            [this](bool ready) { answers << (ready ? "ready" : "failed"); }, Qt::QueuedConnection);
        QObject::connect(
            &session, &PlaybackSessionIf::onStreamInfo, &session,
            [this](const QString& span) { answers << "span " + span; }, Qt::QueuedConnection);
        QObject::connect(
            &session, &PlaybackSessionIf::onUnit, &session,
            [this](quint64 id, QString sdp, NTPTimestamp b, NTPTimestamp e, SharedPoolBuffer d) {
                const QString unit = QString(" %1 %2 %3 ms").arg(QString(d.toByteArray()), sdp);
                answers << QString::number(id) + (b < e ? unit.arg((e - b).toMilliseconds()) : " none");
            },
            Qt::QueuedConnection);
        QObject::connect(&session, &PlaybackSessionIf::onUnit,
                         [this] { callerThreadAnswers += QThread::currentThread() == caller; });
        EXPECT_TRUE(session.init(store, "", stream, "Desk 4", false, false));
    }

    QThread* const caller = QThread::currentThread();
    QStringList answers;
    std::atomic<int> callerThreadAnswers{0};
    InprocPlaybackSession session;  // last: its thread ends before the rest goes
};

TEST(InprocPlaybackSession, AnswersEachRequestOnceFromItsOwnThread)
{
    TempStore temp;
    auto store = temp.open();
    const qint64 s = store->addStream("s", "", "");
    ASSERT_TRUE(store->writeUnits({unit(s, 0, 1, "u0", "sdp0"), unit(s, 1, 2, "u1", "sdp1")}));
    LogCapture log;
    Session t(temp.path), unknown(temp.path, "nobody"), missing(temp.dir.filePath("none.db"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !missing.answers.isEmpty(); }, 5000));
    EXPECT_FALSE(missing.session.requestUnit(1, at(0), kCur));
    t.session.requestStreamInfo();
    unknown.session.requestStreamInfo();
    // Request id, time and request, and the answer.
    const std::tuple<quint64, double, Type, const char*> asks[] = {{1, 0.5, kCur, "u0 sdp0 1000 ms"},
                                                                   {2, 0, kNext, "u1 sdp1 1000 ms"},
                                                                   {3, 1, kPrev, "u0 sdp0 1000 ms"},
                                                                   {4, 1, kNext, "none"},
                                                                   {5, 9, kCur, "none"},
                                                                   {(1ULL << 63) | 6, 0, kPrev, "none"}};
    QStringList expected = {"ready", "span 1767225600000-1767225602000"};  // Unix milliseconds
    for (const auto& [id, time, type, answer] : asks) {
        ASSERT_TRUE(t.session.requestUnit(id, at(time), type));
        expected << QString("%1 %2").arg(id).arg(answer);
    }
    ASSERT_TRUE(unknown.session.requestUnit(7, at(0), kNext));
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.answers.size() >= 8 && unknown.answers.size() >= 3; }, 5000));
    QTest::qWait(50);  // no further answer may follow
    EXPECT_EQ(t.answers, expected);
    EXPECT_EQ(unknown.answers, QStringList({"ready", "span 0-0", "7 none"}));
    EXPECT_EQ(missing.answers, QStringList("failed"));
    EXPECT_EQ(log.count(QtWarningMsg, "Desk 4: InprocPlaybackSession::init: Cannot play s from No recording store"), 1);
    EXPECT_EQ(log.count(QtWarningMsg, "Desk 4: InprocPlaybackSession::init: No stream nobody in"), 1);
    EXPECT_EQ(log.count(QtWarningMsg, ""), 2) << log.dump().toStdString();
    EXPECT_EQ(t.callerThreadAnswers + unknown.callerThreadAnswers, 0);
}

}  // namespace
