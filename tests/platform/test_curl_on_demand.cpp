// libcurl is loaded when a transfer first needs it, and the calls go through to it with their
// arguments of every kind (numbers, texts, callbacks, 64-bit offsets, results by pointer).
#include <curl/curl.h>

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
    return size * count;
}

} // namespace

TEST(CurlOnDemand, LoadedByTheFirstCallAndCalledThrough)
{
    EXPECT_FALSE(curlLoaded());
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    EXPECT_TRUE(curlLoaded());

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("data.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("0123456789");
    file.close();
    const std::string url = "file://" + file.fileName().toStdString();

    CURL *h = curl_easy_init();
    ASSERT_NE(h, nullptr);
    std::string got;
    EXPECT_EQ(curl_easy_setopt(h, CURLOPT_URL, url.c_str()), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(h, CURLOPT_WRITEDATA, &got), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, curl_off_t(4)), CURLE_OK);
    curl_slist *headers = curl_slist_append(nullptr, "X-Test: 1");
    ASSERT_NE(headers, nullptr);
    EXPECT_EQ(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers), CURLE_OK);
    ASSERT_EQ(curl_easy_perform(h), CURLE_OK);
    EXPECT_EQ(got, "456789");
    curl_off_t bytes = 0;
    EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &bytes), CURLE_OK);
    EXPECT_EQ(bytes, 6);

    // After a reset the handle reads the whole file again.
    curl_easy_reset(h);
    got.clear();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
    ASSERT_EQ(curl_easy_perform(h), CURLE_OK);
    EXPECT_EQ(got, "0123456789");
    curl_easy_setopt(h, CURLOPT_URL, (url + ".missing").c_str());
    const CURLcode missing = curl_easy_perform(h);
    EXPECT_NE(missing, CURLE_OK);
    EXPECT_STRNE(curl_easy_strerror(missing), "");
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
}
