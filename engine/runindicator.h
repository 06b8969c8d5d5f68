// RunIndicator: what the operator's desktop shows of a run beyond the window,
// decided on the UI thread from what the bar and the worker post to the window
// (main dialog or station). The bar's percentage on the taskbar button; its error state once a
// stage fails, kept until the program ends (or the next run begins); cleared when a run verifies; a
// flash of the button when the verdict opens while another program is in
// front; the system's sound with the verdict and with an early end.
#pragma once
#include <memory>
#include "engine/runhost.h"
#include "platform/desktopsignals.h"

class RunIndicator {
public:
    // Without signals (none given yet) everything is ignored.
    void SetSignals(std::unique_ptr<DesktopSignals> signals) { m_signals = std::move(signals); }
    bool HasSignals() const { return m_signals != nullptr; }

    void ButtonCreated();
    // A new run begins in the same window: the last one's error state goes.
    void RunStarted();
    void Percent(int percent);
    // inForeground: a window of this program is the foreground window.
    void Event(RunEvent event, bool inForeground);

private:
    void Failed();

    std::unique_ptr<DesktopSignals> m_signals;
    bool m_bError = false;
};
