// tarnix_demo FOLDER [--large] [--keep]: writes a small demo game folder that our
// own code makes, with a Tarnix.ini in code page 936. With --keep a folder that
// already holds its Tarnix.ini is left as it is, with the user's edits.
#include "demo.h"

#include "platform/safewrite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
struct Step {
    int order;
    const char *name;
    DemoStepFn fn;
};
std::vector<Step> &steps()
{
    static std::vector<Step> s;
    return s;
}
}  // namespace

int RegisterDemoStep(int order, const char *name, DemoStepFn fn)
{
    steps().push_back({order, name, fn});
    return int(steps().size());
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const char usage[] = "usage: tarnix_demo FOLDER [--large] [--keep]\n";
    if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
        std::printf("%s", usage);
        return 0;
    }
    // The folder is the first argument, and no other option is taken for one:
    // a folder whose name starts with '-' is given as ./-name.
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i].startsWith('-') && (i == 1 || (args[i] != "--large" && args[i] != "--keep"))) {
            std::fprintf(stderr, "tarnix_demo: unknown option %s\n%s", qPrintable(args[i]), usage);
            return 2;
        }
    }
    if (args.size() < 2) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    DemoContext ctx;
    ctx.folder = QDir(args[1]).absolutePath() + '/';
    ctx.ini = ctx.folder + "Tarnix.ini";
    ctx.large = args.contains("--large");
    // A folder on the way whose name is not UTF-8 is refused as the program
    // refuses it, before anything is made.
    if (const QString refused = FileNameRefusal(ctx.ini); !refused.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(refused));
        return 1;
    }
    if (args.contains("--keep") && QFileInfo(ctx.ini).isFile()) {
        std::printf("demo game folder kept at %s\n", qPrintable(ctx.folder));
        return 0;
    }
    if (!QDir().mkpath(ctx.folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(ctx.folder));
        return 1;
    }
    auto &s = steps();
    std::stable_sort(s.begin(), s.end(), [](const Step &a, const Step &b) { return a.order < b.order; });
    for (const Step &step : s) {
        QString error;
        if (!step.fn(ctx, error)) {
            std::fprintf(stderr, "demo step %s failed: %s\n", step.name, qPrintable(error));
            return 1;
        }
    }
    std::printf("demo game folder written to %s\n", qPrintable(ctx.folder));
    return 0;
}
