// The year copy of a Jet working database: a private byte copy, converted in a child
// process, accepted only when the working file stood still meanwhile.

#include "engine/jet_copy.h"

#include "jetimport/jet_import.h"
#include "tables/tidy_up.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <filesystem>

namespace engine {
namespace {

constexpr int kAttempts = 3;

// A Jet lock file holds one 64-byte entry per user: the machine name, then the user name,
// 32 bytes each, NUL-padded, in the system's code page.
constexpr int kLockEntry = 64;

QString cp932(const QByteArray& bytes) {
    const QByteArray trimmed =
        bytes.left(bytes.indexOf('\0') < 0 ? bytes.size() : bytes.indexOf('\0'));
    iconv_t cv = iconv_open("UTF-8", "CP932");
    if (cv == reinterpret_cast<iconv_t>(-1)) return QString::fromLatin1(trimmed).trimmed();
    QByteArray out(trimmed.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(trimmed.data());
    size_t inLeft = static_cast<size_t>(trimmed.size());
    char* o = out.data();
    size_t outLeft = static_cast<size_t>(out.size());
    const bool ok = iconv(cv, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cv);
    if (!ok) return QString::fromLatin1(trimmed).trimmed();
    out.resize(out.size() - static_cast<qsizetype>(outLeft));
    return QString::fromUtf8(out).trimmed();
}

// What tells whether the working file changed: its size and modification time.
struct Stamp {
    bool ok = false;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type mtime;
    bool operator==(const Stamp& o) const {
        return ok && o.ok && size == o.size && mtime == o.mtime;
    }
};

Stamp stampOf(const QString& path) {
    Stamp s;
    std::error_code ec1, ec2;
    const std::filesystem::path p = path.toStdString();
    s.size = std::filesystem::file_size(p, ec1);
    s.mtime = std::filesystem::last_write_time(p, ec2);
    s.ok = !ec1 && !ec2;
    return s;
}

// What the child reports: one line "result<TAB>message", then "table<TAB>rows" per table.
struct Converted {
    bool crashed = false;
    jetimport::Outcome outcome;
};

QByteArray serialise(const jetimport::Outcome& o) {
    QByteArray out = QByteArray::number(static_cast<int>(o.result)) + '\t' +
                     QByteArray::fromStdString(o.message).replace('\n', ' ') + '\n';
    for (const jetimport::TableCount& t : o.tables)
        out += QByteArray::fromStdString(t.name) + '\t' + QByteArray::number(t.rows) + '\t' +
               QByteArray::number(t.copied) + '\n';
    return out;
}

Converted parse(const QByteArray& bytes) {
    Converted c;
    const QList<QByteArray> lines = bytes.split('\n');
    const QList<QByteArray> head = lines.value(0).split('\t');
    if (head.size() < 2) {
        c.crashed = true;
        return c;
    }
    c.outcome.result = static_cast<jetimport::Result>(head[0].toInt());
    c.outcome.message = head.mid(1).join('\t').toStdString();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> parts = lines[i].split('\t');
        if (parts.size() == 3)
            c.outcome.tables.push_back(
                {parts[0].toStdString(), parts[1].toULongLong(), parts[2].toULongLong()});
    }
    return c;
}

// Converts in a child process of our own: whatever the library does on a damaged file
// (even a crash) ends only the child. The child does nothing but the conversion and
// leaves at once, without running any of the parent's exit handlers.
Converted convertInChild(ui::Shell& shell, const QString& source, const QString& target,
                         schema::Database database,
                         const std::vector<jetimport::PeriodFilter>& filters) {
    int fds[2];
    Converted failed;
    failed.crashed = true;
    if (::pipe(fds) != 0) return failed;
    const std::string src = source.toStdString(), dst = target.toStdString();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return failed;
    }
    if (pid == 0) {
        ::close(fds[0]);
        const QByteArray out = serialise(jetimport::convert(src, dst, database, filters));
        for (qsizetype done = 0; done < out.size();) {
            const ssize_t n =
                ::write(fds[1], out.data() + done, static_cast<size_t>(out.size() - done));
            if (n <= 0) break;
            done += n;
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    QByteArray said;
    int status = 0;
    for (;;) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) said.append(buf, n);
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        shell.yield();
        ::poll(nullptr, 0, 50);
    }
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, n);
    ::close(fds[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failed;
    return parse(said);
}

void waitYielding(ui::Shell& shell, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        shell.yield();
        QThread::msleep(50);
    }
}

bool fail(CopyReport& report, const QString& fileName, const QString& why) {
    report.outcome = CopyOutcome::Failed;
    report.failure = fileName + QStringLiteral(": ") + why;
    return false;
}

// Asks whether to go on when a Jet lock file lies beside the working database.
bool lockFileAccepted(ui::Shell& shell, const tables::BkCopyEntry& entry) {
    const QFileInfo src(entry.DbSrcPath);
    const QString ldb = src.dir().filePath(src.completeBaseName() + QStringLiteral(".ldb"));
    if (!QFileInfo(ldb).isFile()) return true;
    const QStringList holders = jetLockHolders(ldb);
    QString text =
        entry.DbFileName +
        QStringLiteral(" は受付システムで開かれている可能性があります（%1 があります）。\r\n")
            .arg(QFileInfo(ldb).fileName());
    text += holders.isEmpty() ? QStringLiteral("使用者の名前は記録されていません。\r\n")
                              : QStringLiteral("使用者: ") + holders.join(QStringLiteral("、")) +
                                    QStringLiteral("\r\n");
    text += QStringLiteral("受付システムを終了していれば続けられます。このまま保存を続けますか？");
    return shell.msgBox(text, ui::kYesNo | ui::kExclamation | ui::kDefaultButton2,
                        ui::programTitle()) == ui::kAnswerYes;
}

enum class Attempt { Done, SourceChanged, Failed };

// One try: the private copy, its conversion, and the check that the source stood still.
Attempt convertOnce(ui::Shell& shell, const tables::BkCopyEntry& entry, schema::Database database,
                    const std::vector<jetimport::PeriodFilter>& filters, const QString& target,
                    CopyReport& report) {
    QFile::remove(target);
    if (QFileInfo::exists(target))
        return fail(report, entry.DbFileName,
                    QStringLiteral("[BKUP]ﾎﾙﾀﾞ の前のコピーを削除できません。")),
               Attempt::Failed;
    // The private copy lives in a folder of its own in the BKUP folder, under the working
    // file's own name, so that the converter's messages name that file.
    QTemporaryDir work(QFileInfo(target).dir().filePath(QStringLiteral(".jet-copy-XXXXXX")));
    if (!work.isValid())
        return fail(report, entry.DbFileName, QStringLiteral("[BKUP]ﾎﾙﾀﾞ に書き込めません。")),
               Attempt::Failed;
    const QString privateCopy = work.filePath(entry.DbFileName);
    const Stamp before = stampOf(entry.DbSrcPath);
    if (!before.ok)
        return fail(report, entry.DbFileName,
                    QStringLiteral("データベースのファイルがありません。")),
               Attempt::Failed;
    if (!QFile::copy(entry.DbSrcPath, privateCopy))
        return fail(report, entry.DbFileName, QStringLiteral("コピーに失敗しました。")),
               Attempt::Failed;
    shell.yield();
    const Converted c = convertInChild(shell, privateCopy, target, database, filters);
    if (!(stampOf(entry.DbSrcPath) == before)) {
        QFile::remove(target);
        return Attempt::SourceChanged;
    }
    if (c.crashed) {
        QFile::remove(target);
        return fail(report, entry.DbFileName,
                    QStringLiteral(
                        "変換が異常終了しました（ファイルが壊れている可能性があります）。")),
               Attempt::Failed;
    }
    if (c.outcome.result != jetimport::Result::Done) {
        // The private copy has the working file's name: name the working file in full.
        QString detail = QString::fromStdString(c.outcome.message);
        if (detail.startsWith(entry.DbFileName + QStringLiteral(": ")))
            detail.replace(0, entry.DbFileName.size(), entry.DbSrcPath);
        return fail(report, entry.DbFileName,
                    QStringLiteral("Access (Jet) のデータベースを変換できません。\r\n") + detail),
               Attempt::Failed;
    }
    for (const jetimport::TableCount& t : c.outcome.tables)
        report.tables.push_back({entry.DbFileName, QString::fromStdString(t.name),
                                 static_cast<long long>(t.rows), static_cast<long long>(t.copied)});
    return Attempt::Done;
}

}  // namespace

bool isJetDatabase(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = f.read(20);
    return head.size() == 20 &&
           (head.mid(4, 15) == "Standard Jet DB" || head.mid(4, 15) == "Standard ACE DB");
}

QStringList jetLockHolders(const QString& ldbPath) {
    QFile f(ldbPath);
    QStringList holders;
    if (!f.open(QIODevice::ReadOnly)) return holders;
    // A lock file has at most 255 entries; read no more than that.
    const QByteArray all = f.read(255 * kLockEntry);
    for (qsizetype at = 0; at + kLockEntry <= all.size(); at += kLockEntry) {
        const QString machine = cp932(all.mid(at, 32));
        const QString user = cp932(all.mid(at + 32, 32));
        if (machine.isEmpty() && user.isEmpty()) continue;
        const QString who = machine + QStringLiteral(" / ") + user;
        if (!holders.contains(who)) holders.push_back(who);
    }
    return holders;
}

std::vector<jetimport::PeriodFilter> periodFilters(schema::Database database,
                                                   const Period& period) {
    std::vector<jetimport::PeriodFilter> filters;
    for (const db::RowFilter& f :
         tables::rowFilters(database, period.fromText(), period.toText())) {
        const schema::Table& t = schema::table(f.table);
        // The converted copy has our layout: the walk reads the date at its position.
        std::string date = f.dateColumn;
        if (f.datePosition > 0 && static_cast<size_t>(f.datePosition) <= t.columns.size())
            date = t.columns[static_cast<size_t>(f.datePosition - 1)].name;
        filters.push_back({f.table, f.walkColumn, f.walkAbove, date, f.from, f.to});
    }
    return filters;
}

bool copyFromJet(ui::Shell& shell, const tables::BkCopyEntry& entry, schema::Database database,
                 const Period& period, const QString& target, CopyReport& report) {
    // A working file inside the BKUP folder would be removed as an earlier copy.
    const QString srcFolder = QFileInfo(entry.DbSrcPath).absoluteDir().canonicalPath();
    if (!srcFolder.isEmpty() && srcFolder == QFileInfo(target).absoluteDir().canonicalPath())
        return fail(report, entry.DbFileName,
                    QStringLiteral("[BKUP]ﾎﾙﾀﾞ の中にあるか、コピー先と同じファイルです。"
                                   "設定を確認して下さい。"));
    if (!lockFileAccepted(shell, entry)) {
        report.outcome = CopyOutcome::InUse;
        report.inUse = entry.DbBaseName;
        return false;
    }
    // Rows the tidy-up would certainly delete are not written into the copy at all.
    const std::vector<jetimport::PeriodFilter> filters = periodFilters(database, period);
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        const size_t tablesBefore = report.tables.size();
        switch (convertOnce(shell, entry, database, filters, target, report)) {
            case Attempt::Done:
                return true;
            case Attempt::Failed:
                return false;
            case Attempt::SourceChanged:
                report.tables.resize(tablesBefore);
                if (attempt < kAttempts) waitYielding(shell, 1000 * attempt);
                break;
        }
    }
    return fail(report, entry.DbFileName,
                QStringLiteral("受付システムがデータベースに書き込み中のため、コピーできません。"
                               "しばらくしてから処理願います。"));
}

}  // namespace engine
