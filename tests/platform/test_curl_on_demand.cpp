// libcurl is loaded when a transfer first needs it, and the calls go through the table of its
// entry points with their arguments of every kind (numbers, texts, callbacks, 64-bit offsets,
// results by pointer).
#include "CurlOnDemand.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

bool curlLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libcurl");
}

std::size_t collect(char *data, std::size_t size, std::size_t count, void *target)
{
    static_cast<std::string *>(target)->append(data, size * count);
    // libcurl takes a count different from the one it passed in as a write error and aborts the
    // transfer.
    return size * count;
}

} // namespace

TEST(CurlOnDemand, LoadedByTheFirstCallAndCalledThrough)
{
    EXPECT_FALSE(curlLoaded());
    const platform::CurlApi &curl = platform::curlApi();
    ASSERT_TRUE(curl.ok);
    EXPECT_TRUE(curlLoaded());
    EXPECT_EQ(&platform::curlApi(), &curl);  // loaded once
    ASSERT_EQ(curl.globalInit(CURL_GLOBAL_DEFAULT), CURLE_OK);

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("data.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("0123456789");
    file.close();
    const std::string url = "file://" + file.fileName().toStdString();

    CURL *h = curl.easyInit();
    ASSERT_NE(h, nullptr);
    std::string got;
    EXPECT_EQ(curl.easySetopt(h, CURLOPT_URL, url.c_str()), CURLE_OK);
    EXPECT_EQ(curl.easySetopt(h, CURLOPT_WRITEFUNCTION, collect), CURLE_OK);
    EXPECT_EQ(curl.easySetopt(h, CURLOPT_WRITEDATA, &got), CURLE_OK);
    EXPECT_EQ(curl.easySetopt(h, CURLOPT_NOSIGNAL, 1L), CURLE_OK);
    // Starting at offset 4 skips "0123", so six bytes arrive.
    EXPECT_EQ(curl.easySetopt(h, CURLOPT_RESUME_FROM_LARGE, curl_off_t(4)), CURLE_OK);
    curl_slist *headers = curl.slistAppend(nullptr, "X-Test: 1");
    ASSERT_NE(headers, nullptr);
    EXPECT_EQ(curl.easySetopt(h, CURLOPT_HTTPHEADER, headers), CURLE_OK);
    ASSERT_EQ(curl.easyPerform(h), CURLE_OK);
    EXPECT_EQ(got, "456789");
    curl_off_t bytes = 0;
    EXPECT_EQ(curl.easyGetinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &bytes), CURLE_OK);
    EXPECT_EQ(bytes, 6);

    // After a reset the handle reads the whole file again.
    curl.easyReset(h);
    // collect only appends, so the six bytes of the first transfer would otherwise stay in front.
    got.clear();
    curl.easySetopt(h, CURLOPT_URL, url.c_str());
    curl.easySetopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl.easySetopt(h, CURLOPT_WRITEDATA, &got);
    ASSERT_EQ(curl.easyPerform(h), CURLE_OK);
    EXPECT_EQ(got, "0123456789");
    // libcurl copies the URL text, so the temporary string may end with this statement.
    curl.easySetopt(h, CURLOPT_URL, (url + ".missing").c_str());
    const CURLcode missing = curl.easyPerform(h);
    EXPECT_NE(missing, CURLE_OK);
    EXPECT_STRNE(curl.easyStrerror(missing), "");
    // The handle never owns the header list, so it is freed separately.
    curl.slistFreeAll(headers);
    curl.easyCleanup(h);
}
