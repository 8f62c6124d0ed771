// What ReleaseOnPool holds goes on a pool thread, once the holder goes, and
// nothing of it is lost on the way.
#include "hub/release_on_pool.h"

#include <QJsonObject>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

namespace corvane::menubar {
namespace {

// Records the thread it goes on.
struct Marker {
    // Not owned. The atomic has to outlive the Marker, because the destructor writes through this
    // pointer, possibly from a pool thread.
    std::atomic<QThread*>* wentOn;
    explicit Marker(std::atomic<QThread*>* where) : wentOn(where) {}
    ~Marker() { wentOn->store(QThread::currentThread()); }
};

TEST(ReleaseOnPool, WhatItHoldsGoesOnAPoolThreadWhenTheHolderGoes)
{
    // Stands outside the inner block so that it is still there when the Marker's destructor stores
    // into it from the pool.
    std::atomic<QThread*> wentOn{nullptr};
    std::weak_ptr<Marker> watch;
    QJsonObject kept{{"title", QString(4096, QLatin1Char('w'))}};
    {
        auto marker = std::make_shared<Marker>(&wentOn);
        watch = marker;
        // The move leaves no strong pointer in this test, so watch.expired() depends only on what
        // the holder took.
        ReleaseOnPool held(std::move(marker), std::optional<QJsonObject>(kept));
        // Drains the pool first, so a release queued too early would have run by the next check.
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_FALSE(watch.expired()) << "let go before its holder went";
    }
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(watch.expired());
    ASSERT_NE(wentOn.load(), nullptr);
    EXPECT_NE(wentOn.load(), QThread::currentThread());
    // A copy kept elsewhere is untouched.
    EXPECT_EQ(kept.value(u"title").toString().size(), 4096);
}

TEST(ReleaseOnPool, WaitsBehindABusyPoolAndStillLetsGo)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    std::atomic<bool> open{false};
    // One task for each thread the pool may have, each spinning until open is set, so a queued
    // release can't start.
    for (int i = 0; i < pool->maxThreadCount(); ++i) {
        pool->start([&open] {
            while (!open.load()) {
                QThread::msleep(1);
            }
        });
    }
    std::atomic<QThread*> wentOn{nullptr};
    std::weak_ptr<Marker> watch;
    {
        auto marker = std::make_shared<Marker>(&wentOn);
        watch = marker;
        ReleaseOnPool held(std::move(marker));
    }
    EXPECT_FALSE(watch.expired()) << "went on the caller's thread while every pool thread was busy";
    // Must come before waitForDone(), which would otherwise wait for ever on the spinning tasks.
    open = true;
    pool->waitForDone();
    EXPECT_TRUE(watch.expired());
    EXPECT_NE(wentOn.load(), QThread::currentThread());
}

}  // namespace
}  // namespace corvane::menubar
