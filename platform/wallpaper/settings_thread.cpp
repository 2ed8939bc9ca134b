#include "platform/wallpaper/settings_thread.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace kelvane::platform {

namespace {

struct Job {
    std::function<void(GSettingsBackend*)> work;
    std::mutex mutex;
    std::condition_variable finished_changed;
    bool finished = false;
};

class SettingsThread {
public:
    static SettingsThread& instance() {
        // Never destroyed: the thread runs until the process ends, and the
        // process ends without running static destructors.
        static SettingsThread* thread = new SettingsThread();
        return *thread;
    }

    void post(std::shared_ptr<Job> job) {
        auto* held = new std::shared_ptr<Job>(std::move(job));
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                const std::shared_ptr<Job>& job = *static_cast<std::shared_ptr<Job>*>(data);
                // Taken under the job's own lock: the hand-over through the
                // context is GLib's, which a race checker does not see.
                std::function<void(GSettingsBackend*)> work;
                {
                    std::lock_guard lock(job->mutex);
                    work = job->work;
                }
                work(instance().backend_);
                {
                    std::lock_guard lock(job->mutex);
                    job->finished = true;
                }
                job->finished_changed.notify_all();
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer data) { delete static_cast<std::shared_ptr<Job>*>(data); });
    }

private:
    SettingsThread() : context_(g_main_context_new()) {
        std::mutex mutex;
        std::condition_variable ready_changed;
        bool ready = false;
        std::thread([this, &mutex, &ready_changed, &ready] {
            // GLib's process-wide backend is made, or taken, before this
            // thread's context is pushed, so its monitors stay with the main
            // context, where the toolkit's own settings expect them. Only its
            // type is wanted: the program's own backend is a second one of
            // that type, made as GLib makes the default.
            GSettingsBackend* shared = g_settings_backend_get_default();
            const GType type = G_OBJECT_TYPE(shared);
            g_object_unref(shared);

            // Owned from the start: a job posted before the loop runs must
            // still wait for this thread rather than run on its caller's.
            g_main_context_acquire(context_);
            g_main_context_push_thread_default(context_);
            backend_ = G_SETTINGS_BACKEND(g_object_new(type, nullptr));
            GMainLoop* loop = g_main_loop_new(context_, FALSE);
            {
                // Told under the lock: once it sees `ready`, the waiting
                // constructor returns and its condition variable is gone.
                std::lock_guard lock(mutex);
                ready = true;
                ready_changed.notify_all();
            }
            g_main_loop_run(loop);
        }).detach();
        std::unique_lock lock(mutex);
        ready_changed.wait(lock, [&ready] { return ready; });
    }

    GMainContext* context_;
    GSettingsBackend* backend_ = nullptr;
};

}  // namespace

bool run_on_settings_thread(std::function<void(GSettingsBackend*)> work, std::chrono::milliseconds limit) {
    auto job = std::make_shared<Job>();
    {
        std::lock_guard lock(job->mutex);
        job->work = std::move(work);
    }
    SettingsThread::instance().post(job);
    std::unique_lock lock(job->mutex);
    return job->finished_changed.wait_for(lock, limit, [&job] { return job->finished; });
}

}  // namespace kelvane::platform
