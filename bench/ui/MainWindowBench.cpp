// How the main window copes with a month of heavy spam, 100,000 log entries:
//   - RefreshList(-1), the model reset with the view's layout (target: 50 ms);
//   - a click on a column header, the sort and the refresh (target: 150 ms);
//   - deleting 1,000 selected rows, the log save included (target: 1 s), and its two parts apart;
//   - the memory the model and the view add beyond the item list (target: below 10 MB).
#include "engine/LogEntryActions.h"
#include "ui/LogWindow.h"
#include "ui/MailItemListModel.h"

#include "common/DataFolder.h"
#include "shell/MessageDialogs.h"

#include <QApplication>
#include <QFile>
#include <QItemSelection>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr int kEntries = 100000;
constexpr int kDeleted = 1000;

double ResidentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// The child of `parent` with the given object name; a missing one ends the run.
template <typename T> T* Named(const QObject& parent, const char* name)
{
    T* child = parent.findChild<T*>(QLatin1String(name));
    if (!child)
        throw std::logic_error(std::string("no child named ") + name);
    return child;
}

// A tray controller in a temporary folder with the log window shown on it.
class TBenchWindow
{
public:
    TBenchWindow()
    {
        SetDataFolder(m_dir.path());
        SetMessageDialogResponder([](const QString&, TMsgDlgType, TMsgDlgButtons) { return mrYes; });
        dm = std::make_unique<TTrayController>(TShellWindows{});
        window = std::make_unique<TLogWindow>(*dm);
        dm->SetMainWindow(window.get());
        Named<QTimer>(*dm, "tmrDefault")->stop();
        list = Named<QTreeView>(*window, "lvMailItems");
        window->show();
        QCoreApplication::processEvents();
    }
    ~TBenchWindow()
    {
        dm.reset();
        window.reset();
        SetMessageDialogResponder({});
        SetDataFolder(QString());
    }

    // Distinct senders over 30 days, every 50th at one of a few domains.
    void Fill()
    {
        dm->MailCheck().List().ClearAll(nullptr);
        dm->DeletedMailLog().Clear();
        const TDateTime now = Now();
        for (int i = 0; i < kEntries; ++i)
            dm->DeletedMailLog().AddEntry(QStringLiteral("sender%1@spam%2.example").arg(i).arg(i % 50),
                                          QStringLiteral("Sender %1").arg(i), i % 3 == 0, 0,
                                          1000 + (i * 7919) % 900000, now - (i % 43200) / 1440.0,
                                          QStringLiteral("offer number %1").arg(i),
                                          QStringLiteral("me@home.example"));
        dm->MailCheck().List().LoadFromLog(dm->DeletedMailLog());
        window->RefreshList(-1);
        QCoreApplication::processEvents();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<TLogWindow> window;
    QTreeView* list = nullptr;
    std::unique_ptr<TTrayController> dm;
};

std::unique_ptr<TBenchWindow> g_bench; // ends before the application object

TBenchWindow& Bench()
{
    if (!g_bench)
        g_bench = std::make_unique<TBenchWindow>();
    return *g_bench;
}

void BM_RefreshList(benchmark::State& state)
{
    TBenchWindow& bench = Bench();
    bench.Fill();
    for (auto _ : state) {
        bench.window->RefreshList(-1);
        QCoreApplication::processEvents(); // the view's layout and paint
    }
    state.counters["rows"] = bench.window->Model()->rowCount();
}
BENCHMARK(BM_RefreshList)->Unit(benchmark::kMillisecond);

void BM_ColumnSort(benchmark::State& state)
{
    TBenchWindow& bench = Bench();
    bench.Fill();
    int column = 0;
    for (auto _ : state) {
        bench.window->SortByColumn(column); // a new key each time: a full sort
        column = (column + 1) % kMailColumnCount;
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ColumnSort)->Unit(benchmark::kMillisecond);

void BM_Delete1000SelectedRows(benchmark::State& state)
{
    TBenchWindow& bench = Bench();
    for (auto _ : state) {
        state.PauseTiming();
        bench.Fill();
        QItemSelection selection;
        for (int i = 0; i < kDeleted; ++i) {
            const QModelIndex row = bench.window->Model()->index(i * (kEntries / kDeleted), 0);
            selection.select(row, row);
        }
        bench.list->selectionModel()->select(selection,
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        state.ResumeTiming();
        bench.window->DeleteSelectedEntries();
        QCoreApplication::processEvents();
        if (bench.dm->MailCheck().List().Count() != kEntries - kDeleted)
            state.SkipWithError("the rows were not deleted");
    }
}
BENCHMARK(BM_Delete1000SelectedRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// The two parts of the deletion apart: removing the entries from the log and the list, and the log save.
void BM_DeleteEntriesWithoutSave(benchmark::State& state)
{
    TBenchWindow& bench = Bench();
    for (auto _ : state) {
        state.PauseTiming();
        bench.Fill();
        std::vector<const TMailItem*> entries;
        for (int i = 0; i < kDeleted; ++i)
            entries.push_back(&bench.dm->MailCheck().List().ViewItem(i * (kEntries / kDeleted)));
        state.ResumeTiming();
        DeleteEntries(bench.dm->MailCheck().List(), bench.dm->DeletedMailLog(), bench.dm->PendingRemovals(),
                      entries);
    }
}
BENCHMARK(BM_DeleteEntriesWithoutSave)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveLogOf100000(benchmark::State& state)
{
    TBenchWindow& bench = Bench();
    bench.Fill();
    for (auto _ : state)
        bench.dm->SaveAll();
}
BENCHMARK(BM_SaveLogOf100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the model and the view cost beyond the item list: the resident size with the list loaded but not
// shown, then after the refresh, a paint and selecting every row.
void BM_ModelMemory(benchmark::State& state)
{
    TBenchWindow& bench = Bench();
    for (auto _ : state) {
        bench.Fill();
        bench.window->Model()->Reset(nullptr);
        QCoreApplication::processEvents();
        const double before = ResidentMiB();
        bench.window->RefreshList(-1);
        bench.list->selectAll();
        QCoreApplication::processEvents();
        state.counters["model_MiB"] = ResidentMiB() - before;
    }
}
BENCHMARK(BM_ModelMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_bench.reset();
    return 0;
}
