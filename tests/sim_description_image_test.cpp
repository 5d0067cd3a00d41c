// The flash image a card's description names ("flash": {"image": ...}):
// files that are not regular are refused before they are opened (a device
// would be read without end, a pipe would block the open), a regular file
// is the flash from address 0, and an image of null counts as absent.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "vtfcsim/host.h"

namespace {

using nlohmann::json;

json card_with_flash(const json &flash) {
    json card = {{"family", "BIRCH2"}, {"ports", json::array({{{"host_no", 1}}})}};
    if (!flash.is_null()) card["flash"] = flash;
    return {{"adapters", json::array({card})}};
}

json read_flash(vtfcsim::Host &h, uint64_t address, uint64_t length) {
    return h.control({{"op", "read_store"},
                      {"store", "flash"},
                      {"host_no", 1},
                      {"address", address},
                      {"length", length}});
}

class DescriptionImage : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/vtfc-image-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(DescriptionImage, FilesThatAreNotRegularAreRefusedUnopened) {
    const std::string fifo = dir_ + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &name :
         {std::string("/dev/zero"), std::string("/dev/null"), dir_, fifo}) {
        SCOPED_TRACE(name);
        try {
            vtfcsim::Host::from_json(card_with_flash({{"image", name}}));
            ADD_FAILURE() << "the description was taken";
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(std::string(e.what()),
                      "adapters[0].flash.image: \"" + name + "\" is not a regular file");
        }
    }
}

TEST_F(DescriptionImage, ARegularFileIsTheFlashFromAddressZero) {
    const std::string file = dir_ + "/flash.bin";
    {
        std::ofstream out(file, std::ios::binary);
        out.write("\x01\x02\x03\x04", 4);
    }
    auto h = vtfcsim::Host::from_json(card_with_flash({{"image", file}}));
    const json r = read_flash(*h, 0, 6);
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
    EXPECT_EQ(r["data"], "01020304ffff"); /* the rest erased */
}

TEST_F(DescriptionImage, NullCountsAsAbsent) {
    auto with_null = vtfcsim::Host::from_json(card_with_flash({{"image", nullptr}}));
    auto without = vtfcsim::Host::from_json(card_with_flash(json()));
    const json r = read_flash(*with_null, 0x140000, 64);
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
    EXPECT_EQ(r, read_flash(*without, 0x140000, 64)) << "the factory flash, as without the setting";
}

} // namespace
