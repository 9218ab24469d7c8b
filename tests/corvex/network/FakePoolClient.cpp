/*
 * Hooks the fake client into PoolEntry's factory and fires the events a test sends to a strategy.
 * install clears the created list and routes stratum entries to createFake, which adds every new
 * client to that list so the test can reach the clients its strategy made. deleteLater removes a
 * client from the list before deleting it.
 */
#include "FakePoolClient.h"

#include <algorithm>

#include "corvex/network/ShareSubmission.h"

namespace corvex {
namespace test {

namespace {

IPoolClient *createFake(const PoolEntry &, int id, IPoolClientListener *listener)
{
    auto *client = new FakePoolClient(id, listener);
    FakePoolClient::created().push_back(client);
    return client;
}

} // namespace


void FakePoolClient::install()
{
    created().clear();
    PoolEntry::setClientFactory(PoolEntry::CLIENT_STRATUM, createFake);
}


std::vector<FakePoolClient *> &FakePoolClient::created()
{
    static std::vector<FakePoolClient *> clients;
    return clients;
}


void FakePoolClient::receive(const Job &job)
{
    m_job = job;
    rapidjson::Value params(rapidjson::kObjectType);
    m_listener->onJobReceived(this, m_job, params);
}


void FakePoolClient::answer(int64_t id, const char *error, uint64_t elapsed)
{
    // The answered share claims twice the job's difficulty, with backend 0 and send time 0.
    // elapsed then comes from the argument.
    ShareSubmission submission(id, 0, m_job.diff() * 2, m_job.diff(), 0);
    submission.elapsed = elapsed;
    m_listener->onResultAccepted(this, submission, error);
}


int64_t FakePoolClient::submit(const JobResult &)
{
    // Submit ids count up from 1, separately for each client.
    return ++submits;
}


void FakePoolClient::deleteLater()
{
    auto &list = created();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    delete this;
}


Job makeJob(const char *id, uint64_t diff, const char *algo, uint64_t height)
{
    Job job(false, Algorithm(algo), "client");
    job.setId(id);
    // The blob is 152 '1' characters.
    job.setBlob(std::string(152, '1').c_str());
    job.setDiff(diff);
    job.setHeight(height);
    return job;
}

} // namespace test
} // namespace corvex
