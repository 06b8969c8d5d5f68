/*
 * Runs work on a pool thread, with caller and callback each holding a reference to the Job, so
 * that after a timeout the work and its event live on until the callback ends.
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

}  // namespace

bool RunWithin(DWORD ms, std::function<void()> work)
{
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    job->done.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    auto* handed = new std::shared_ptr<Job>(job);
    // Without an event or a pool thread the work runs here, and ms does not bound it.
    if (!job->done || !::TrySubmitThreadpoolCallback(&RunJob, handed, nullptr)) {
        delete handed;
        job->work();
        return true;
    }
    return ::WaitForSingleObject(job->done.get(), ms) == WAIT_OBJECT_0;
}
