// Load and save of the two largest data files: a configuration with many approved addresses and a
// deleted-mail log with many records, each at three sizes. The "per_record" counter should stay flat as the
// file grows; a quadratic section lookup would make it grow with the size.
#include "common/DateTime.h"
#include "storage/ApprovedLists.h"
#include "storage/SecretIniFile.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// A record shaped like a deleted-mail log entry: nine keys in a "DELETEDMAIL_<n>" section.
class TLogRecord : public TListRecord
{
public:
    // SectionName appends the index to this prefix, e.g. index 7 gives "DELETEDMAIL_7".
    static constexpr char kSectionPrefix[] = "DELETEDMAIL_";

    explicit TLogRecord(int n = 0)
        : from(QStringLiteral("sender%1@spam%2.example").arg(n).arg(n % 97)),
          name(QStringLiteral("Sender %1").arg(n)), to(QStringLiteral("me@home.example")),
          subject(QStringLiteral("offer number %1 just for you").arg(n)), date(46000.0 + n / 1000.0),
          size(1000 + n), code(100000 + n)
    {
    }

    QString SectionName(int index) const override
    {
        return QLatin1String(kSectionPrefix) + QString::number(index);
    }
    // The static_cast assumes the source really is a TLogRecord.
    void Assign(const TListRecord& source) override { *this = static_cast<const TLogRecord&>(source); }
    // Reads the same nine keys that SaveToIni writes, falling back to empty, zero or false where a
    // key is absent.
    void LoadFromIni(TCustomIniFile& file, int index) override
    {
        const QString s = SectionName(index);
        from = file.ReadString(s, QStringLiteral("FROMADDRESS"), QString());
        name = file.ReadString(s, QStringLiteral("FROMNAME"), QString());
        to = file.ReadString(s, QStringLiteral("TOADDRESS"), QString());
        subject = file.ReadString(s, QStringLiteral("SUBJECT"), QString());
        date = file.ReadFloat(s, QStringLiteral("DATETIME"), 0);
        size = file.ReadInteger(s, QStringLiteral("SIZE"), 0);
        answer = file.ReadFloat(s, QStringLiteral("ANSWERTIME"), 0);
        code = file.ReadInteger(s, QStringLiteral("CODE"), 0);
        virtualDeleted = file.ReadBool(s, QStringLiteral("VIRTUALDELETED"), false);
    }
    void SaveToIni(TCustomIniFile& file, int index) const override
    {
        const QString s = SectionName(index);
        file.WriteString(s, QStringLiteral("FROMADDRESS"), from);
        file.WriteString(s, QStringLiteral("FROMNAME"), name);
        file.WriteString(s, QStringLiteral("TOADDRESS"), to);
        file.WriteString(s, QStringLiteral("SUBJECT"), subject);
        file.WriteFloat(s, QStringLiteral("DATETIME"), date);
        file.WriteInteger(s, QStringLiteral("SIZE"), size);
        file.WriteFloat(s, QStringLiteral("ANSWERTIME"), answer);
        file.WriteInteger(s, QStringLiteral("CODE"), code);
        file.WriteBool(s, QStringLiteral("VIRTUALDELETED"), virtualDeleted);
    }

    QString from, name, to, subject;
    double date = 0, answer = 46000.0;
    int size = 0, code = 0;
    bool virtualDeleted = false;
};

// The typed list of log records that the load and save templates run on.
class TLogRecords : public TTypedRecordList<TLogRecord>
{
};

// i % 311 spreads the addresses over 311 domains.
void FillAddresses(TApprovedAddresses& list, int count)
{
    for (int i = 0; i < count; ++i)
        list.AddCopy(TApprovedAddress(QStringLiteral("friend%1@mail%2.example").arg(i).arg(i % 311),
                                      QStringLiteral("Friend Number %1").arg(i)));
}

void FillLog(TLogRecords& list, int count)
{
    for (int i = 0; i < count; ++i)
        list.Add(std::make_unique<TLogRecord>(i));
}

// Writes the list into a file that already holds it, as every save after the first does.
template <class List> QString PrepareFile(const QTemporaryDir& dir, const List& list)
{
    // Each benchmark iteration reopens the returned path, so the timed save always overwrites this
    // existing file.
    const QString path = dir.filePath(QStringLiteral("bench.sif"));
    TSecretIniFile file(path);
    list.SaveToIni(file);
    file.UpdateFile();
    return path;
}

// kIsIterationInvariantRate multiplies records by iterations and divides by elapsed time, and
// kInvert turns that rate into seconds per record; 10,000 records at 50 ms per iteration give 5 µs
// per record.
void PerRecord(benchmark::State& state, int records)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * records);
    state.counters["per_record"] = benchmark::Counter(records, benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
}

template <class List, void (*Fill)(List&, int)> void BM_Save(benchmark::State& state)
{
    const int records = int(state.range(0));
    QTemporaryDir dir;
    List list;
    Fill(list, records);
    const QString path = PrepareFile(dir, list);
    for (auto _ : state) {
        // A new file object per iteration, so opening the existing file is part of each timed
        // save.
        TSecretIniFile file(path);
        list.SaveToIni(file);
        file.UpdateFile();
    }
    PerRecord(state, records);
}

template <class List, void (*Fill)(List&, int)> void BM_Load(benchmark::State& state)
{
    const int records = int(state.range(0));
    QTemporaryDir dir;
    List source;
    Fill(source, records);
    const QString path = PrepareFile(dir, source);
    for (auto _ : state) {
        // A new list per iteration, so every load starts from an empty list.
        List list;
        TSecretIniFile file(path);
        list.LoadFromIni(file);
        benchmark::DoNotOptimize(list.Count());
    }
    PerRecord(state, records);
}

// Each size doubles the previous one, so a per_record that stays flat across the three sizes shows
// linear cost.
BENCHMARK_TEMPLATE(BM_Load, TApprovedAddresses, FillAddresses)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Save, TApprovedAddresses, FillAddresses)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Load, TLogRecords, FillLog)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Save, TLogRecords, FillLog)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

} // namespace
