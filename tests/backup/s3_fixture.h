/*
 * A test starts from S3Service::fromEnv, seeds objects with putObject or putObjects under a name
 * from uniquePrefix, and reads them through the S3Client that client() builds. Uploads go straight
 * over platform::http and carry their own signature. Nothing here deletes what was uploaded, so
 * the random part of the prefix is what keeps runs in one bucket apart.
 */
#pragma once
// The S3 test service as the tests see it: its address and test user from the environment, a
// target for a fresh prefix, and uploads (the client itself never uploads) signed like any request.
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/backup/internal/s3_signing.h"
#include "core/backup/s3_client.h"
#include "core/model/cloud_target.h"
#include "core/model/uuid.h"
#include "platform/http.h"

namespace quarn::test {

struct S3Service {
    std::string endpoint, accessKey, secretKey, region, bucket;

    static std::optional<S3Service> fromEnv() {
        auto get = [](const char* n) -> std::string {
            const char* v = std::getenv(n);
            return v ? v : "";
        };
        S3Service s{get("QUARN_TEST_S3_ENDPOINT"), get("QUARN_TEST_S3_ACCESS_KEY"),
                    get("QUARN_TEST_S3_SECRET_KEY"), get("QUARN_TEST_S3_REGION"),
                    get("QUARN_TEST_S3_BUCKET")};
        // Region may stay empty and is passed on as it is. An unset variable and an empty one
        // count the same, because get turns both into "".
        if (s.endpoint.empty() || s.accessKey.empty() || s.secretKey.empty() || s.bucket.empty())
            return std::nullopt;
        return s;
    }

    CloudTarget target(std::string prefix = "") const {
        return CloudTarget{
            UUID::random(), CloudTarget::Provider::custom, bucket, std::move(prefix), region, endpoint,
            accessKey};
    }
    S3Client client(const CloudTarget& t) const { return S3Client(t, secretKey); }
};

inline std::string uniquePrefix(const std::string& name) { return name + "-" + UUID::random().lowercased(); }

// The encoded path goes into both the URL and the signature; encoding it differently in one place
// would make the signature fail. The endpoint must be scheme, host and port only: a path in it
// would reach the URL but not the signed path.
inline void putObject(const S3Service& s, const std::string& key, const std::string& body) {
    std::string path = "/" + s.bucket + "/" + S3Signing::encodeKey(key);
    std::string url = s.endpoint + path;
    auto p = S3Signing::sigv4("PUT", url, path, "", s.accessKey, s.secretKey, s.region,
                              std::chrono::system_clock::now(), "s3", "UNSIGNED-PAYLOAD");
    platform::http::Request req;
    req.method = "PUT";
    req.url = url;
    req.body = body;
    // Host and date must be the values sigv4 returned, since the signature covers them; reading
    // the clock again could give a different second. UNSIGNED-PAYLOAD repeats the argument above
    // and leaves the body out of the signature.
    req.headers = {{"Host", p.hostValue},
                   {"x-amz-date", p.timestamp},
                   {"x-amz-content-sha256", "UNSIGNED-PAYLOAD"},
                   {"Authorization", p.authorization},
                   {"Content-Type", "application/octet-stream"}};
    auto res = platform::http::send(req);
    if (res.status != 200)
        throw std::runtime_error("upload of " + key + " got " + std::to_string(res.status) + ": " + res.body);
}

// Uploads on several connections at once; rethrows the first failure.
inline void putObjects(const S3Service& s, const std::vector<std::pair<std::string, std::string>>& objects,
                       int threads = 8) {
    std::mutex m;
    size_t next = 0;
    std::exception_ptr failure;
    {
        // Leaving this scope joins the workers, so failure can be read below without the lock.
        // With threads at 0 nothing would be uploaded.
        std::vector<std::jthread> pool;
        for (int i = 0; i < threads; ++i)
            pool.emplace_back([&] {
                while (true) {
                    size_t k;
                    {
                        std::lock_guard l(m);
                        // After a failure no worker takes a new object, but uploads already
                        // running finish.
                        if (failure || next >= objects.size()) return;
                        k = next++;
                    }
                    try {
                        putObject(s, objects[k].first, objects[k].second);
                    } catch (...) {
                        std::lock_guard l(m);
                        if (!failure) failure = std::current_exception();
                    }
                }
            });
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quarn::test
