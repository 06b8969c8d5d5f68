/*
 * Runs work on a thread-pool thread so that its caller can stop waiting first. Submit shares a Job
 * between both threads, RunJob sets its event once the work returns, and the two waiting functions
 * watch that event.
 */
#include "platform/within.h"
#include <memory>
#include "platform/handle.h"

namespace {

struct Job {
    std::function<void()> work;
    UniqueHandle done;
};

VOID CALLBACK RunJob(PTP_CALLBACK_INSTANCE, PVOID param)
{
    std::unique_ptr<std::shared_ptr<Job>> job(static_cast<std::shared_ptr<Job>*>(param));
    (*job)->work();
    ::SetEvent((*job)->done.get());
}

// The job on a pool thread; null when it already ran here.
std::shared_ptr<Job> Submit(std::function<void()> work)
{
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    job->done.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // A second reference for the callback, which keeps the job and its event alive after a caller
    // gives up.
    auto* handed = new std::shared_ptr<Job>(job);
    if (!job->done || !::TrySubmitThreadpoolCallback(&RunJob, handed, nullptr)) {
        delete handed;
        job->work();
        return nullptr;
    }
    return job;
}

}  // namespace

bool RunWithin(DWORD ms, std::function<void()> work)
{
    const std::shared_ptr<Job> job = Submit(std::move(work));
    return !job || ::WaitForSingleObject(job->done.get(), ms) == WAIT_OBJECT_0;
}

Heartbeat NewHeartbeat()
{
    return std::make_shared<std::atomic<ULONGLONG>>(::GetTickCount64());
}

bool RunWhileBeating(DWORD quietMs, const Heartbeat& beat, std::function<void()> work)
{
    const std::shared_ptr<Job> job = Submit(std::move(work));
    if (!job)
        return true;
    for (;;) {
        const ULONGLONG quietFor = ::GetTickCount64() - beat->load();
        // At the limit, one last look without waiting still counts work that has just ended.
        if (quietFor >= quietMs)
            return ::WaitForSingleObject(job->done.get(), 0) == WAIT_OBJECT_0;
        // Waits out only the remainder: with quietMs 5000 and a beat 2000 ms old, 3000 ms, then
        // the beat is read again.
        if (::WaitForSingleObject(job->done.get(), static_cast<DWORD>(quietMs - quietFor)) == WAIT_OBJECT_0)
            return true;
    }
}
