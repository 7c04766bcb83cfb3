/*
 * Checks what the library passes on of its layer's own knowledge: the device node of a drive, the
 * drives that could not be opened, and the layer's problem text. Each test prepares the simulated
 * layer first, calls start(), and then compares the exported calls with what was prepared. The
 * fixture's two drives differ in that one has a node and the other has none, so found and not
 * found are tested side by side. A failed node lookup returns 0 and leaves an empty string in the
 * caller's buffer.
 */
#include <cstring>

#include "sim_fixture.h"

using namespace kelmora_test;

namespace {

class LayerKnowledge : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        layer.add_drive({0, 0, 0}, "PLEXTOR ", "DVDR   PX-716A  ", "1.11").node("/dev/sr0");
        layer.add_drive({0, 1, 0}, "LG      ", "DVD-RAM GH22NS50", "TN02");
    }
};

TEST_F(LayerKnowledge, TheDrivesNodeIsTheLayersAndNoCommandIsSent) {
    start();
    char node[KELMORA_NODE_SIZE];
    ASSERT_EQ(kelmora_drive_node(drive(0), node, sizeof node), 1);
    EXPECT_STREQ(node, "/dev/sr0");
    // Filling the buffer first shows that the failed lookup empties it; otherwise the first
    // drive's path could pass for the second's.
    std::strcpy(node, "left over");
    EXPECT_EQ(kelmora_drive_node(drive(1), node, sizeof node), 0);
    EXPECT_STREQ(node, "");
    EXPECT_TRUE(layer.log().empty());
}

TEST_F(LayerKnowledge, ANodeThatDoesNotFitIsNotCutShort) {
    layer.drive({0, 1, 0})->node("/dev/disk/by-path/pci-0000:00:1f.2-ata-2");
    start();
    // Room for nine characters and the terminator, while the node has 40 characters. A copy cut to
    // fit would read "/dev/disk", a believable path that is not this drive's.
    char node[10] = "x";
    EXPECT_EQ(kelmora_drive_node(drive(1), node, sizeof node), 0);
    EXPECT_STREQ(node, "");
    EXPECT_EQ(kelmora_drive_node(drive(1), nullptr, 64), 0);
    EXPECT_EQ(kelmora_drive_node(nullptr, node, sizeof node), 0);
}

TEST_F(LayerKnowledge, UnopenedDrivesAreCountedAndCopiedAsFarAsTheCallerHasRoom) {
    layer.add_unopened({0, 2, 0}, "/dev/sr2", "cannot open /dev/sr2: Permission denied");
    layer.add_unopened({1, 0, 0}, "/dev/sr3", "cannot open /dev/sr3: No such device");
    start();
    // A null array with no room only asks for the count.
    EXPECT_EQ(kelmora_unopened_drives(nullptr, 0), 2);
    KELMORA_UNOPENED_DRIVE one[1];
    // The return value is how many there are, not how many were copied: 2, although only one entry
    // fits.
    ASSERT_EQ(kelmora_unopened_drives(one, 1), 2);
    EXPECT_EQ(one[0].ha_id, 0);
    EXPECT_EQ(one[0].target, 2);
    EXPECT_EQ(one[0].lun, 0);
    EXPECT_STREQ(one[0].node, "/dev/sr2");
    EXPECT_STREQ(one[0].problem, "cannot open /dev/sr2: Permission denied");
    KELMORA_UNOPENED_DRIVE both[3];
    ASSERT_EQ(kelmora_unopened_drives(both, 3), 2);
    EXPECT_EQ(both[1].ha_id, 1);
    EXPECT_STREQ(both[1].node, "/dev/sr3");
}

TEST_F(LayerKnowledge, TheLayersProblemIsNullWhenItHasNone) {
    start();
    EXPECT_EQ(kelmora_layer_problem(), nullptr);
    // Set after start(), yet reported by the next call: the text is asked of the layer each time,
    // not kept from the start-up.
    layer.set_problem("cannot open /dev/sr0: Permission denied");
    ASSERT_NE(kelmora_layer_problem(), nullptr);
    EXPECT_STREQ(kelmora_layer_problem(), "cannot open /dev/sr0: Permission denied");
}

TEST_F(LayerKnowledge, NothingIsKnownWithoutAStartedLayer) {
    layer.set_problem("cannot open /dev/sr0: Permission denied");
    layer.add_unopened({0, 2, 0}, "/dev/sr2", "cannot open /dev/sr2: Permission denied");
    start();
    // Copied while the record still exists, so that there is a DRIVE_STRUCT to pass after the
    // release and the lookup fails for want of a started layer.
    DRIVE_STRUCT copy = *drive(0);
    release_kelmora();
    drives = nullptr;
    char node[KELMORA_NODE_SIZE] = "x";
    EXPECT_EQ(kelmora_drive_node(&copy, node, sizeof node), 0);
    EXPECT_STREQ(node, "");
    EXPECT_EQ(kelmora_unopened_drives(nullptr, 0), 0);
    EXPECT_EQ(kelmora_layer_problem(), nullptr);
}

}  // namespace
