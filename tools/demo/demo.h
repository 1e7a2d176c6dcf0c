// The demo game folder generator. Each file of this folder registers the steps
// that write its part of the folder; they run in order of their number.
#pragma once

#include <QString>

struct DemoContext {
    QString folder;  // the game folder, with a trailing '/'
    QString ini;     // folder + "Tarnix.ini"
    bool large = false;  // also write the data sets of real size for benchmarks
};

using DemoStepFn = bool (*)(DemoContext &ctx, QString &error);
int RegisterDemoStep(int order, const char *name, DemoStepFn fn);

#define TARNIX_DEMO_STEP(order, fn) \
    static const int demo_step_##fn = RegisterDemoStep(order, #fn, fn)
