/*
 * Turns a run's percentages and events into taskbar and sound signals, with m_bError as the latch:
 * once a failure sets it, later percentages and a verified verdict leave the button's error state
 * alone until RunStarted resets it.
 */
#include "engine/runindicator.h"
#include <algorithm>

void RunIndicator::ButtonCreated()
{
    if (m_signals)
        m_signals->ButtonCreated();
}

void RunIndicator::RunStarted()
{
    m_bError = false;
    if (m_signals)
        m_signals->ProgressClear();
}

void RunIndicator::Percent(int percent)
{
    // The error state stays what the button shows.
    if (m_signals && !m_bError)
        m_signals->Progress(std::clamp(percent, 0, 100));
}

void RunIndicator::Failed()
{
    // Event has already checked m_signals; StageFailed followed by VerifyFailed signals the error
    // once.
    if (m_bError)
        return;
    m_bError = true;
    m_signals->ProgressError();
}

void RunIndicator::Event(RunEvent event, bool inForeground)
{
    if (!m_signals)
        return;
    switch (event) {
    case RunEvent::StageFailed:
        Failed();
        break;
    case RunEvent::Verified:
    case RunEvent::VerifyFailed: {
        const bool verified = event == RunEvent::Verified;
        // A run may verify after a failed stage: it sounds Information, yet the button keeps its
        // error.
        if (!verified)
            Failed();
        else if (!m_bError)
            m_signals->ProgressClear();
        if (!inForeground)
            m_signals->FlashUntilForeground();
        m_signals->Beep(verified ? DesktopSignals::Sound::Information : DesktopSignals::Sound::Error);
        break;
    }
    case RunEvent::EndedEarly:
        Failed();
        m_signals->Beep(DesktopSignals::Sound::Error);
        break;
    }
}
