#include <gtest/gtest.h>

#include "manager/adapter_table.h"

namespace {

AdapterInfo Adapter(const char* ip, const char* mask)
{
    AdapterInfo a;
    a.ipAddress = ParseIpAddress(ip);
    a.netmask = ParseIpAddress(mask);
    return a;
}

TEST(AdapterTable, ParseAndPrintAddresses)
{
    struct Case {
        const char* text;
        const char* printed;
    } cases[] = {
        {"10.1.2.3", "10.1.2.3"},      {"10.1.2", "10.1.2.0"},
        {"300.1.1.1", "44.1.1.1"},     {"10.0.0.5", "10.0.0.5"},
        {" 1. 2. 3. 4", "1.2.3.4"},    {"1-2/3x4", "1.2.3.4"},
        {"", "0.0.0.0"},               {"abc", "0.0.0.0"},
        {"1.2.x.4", "1.2.0.0"},        {"256.257.258.65535", "0.1.2.255"},
        {"-1.0.0.0", "255.0.0.0"},     {"99999999999999999999.1.1.1", "255.1.1.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IpToString(ParseIpAddress(c.text)), c.printed) << c.text;
    }
}

TEST(AdapterTable, SubnetTests)
{
    EXPECT_TRUE(AdapterInfo::SameSubnet(Adapter("192.168.1.10", "255.255.255.0"),
                                        Adapter("192.168.1.20", "255.255.255.0")));
    EXPECT_FALSE(AdapterInfo::SameSubnet(Adapter("192.168.1.10", "255.255.255.0"),
                                         Adapter("192.168.1.20", "255.255.0.0")));
    EXPECT_FALSE(AdapterInfo::SameSubnet(Adapter("192.0.2.1", "255.255.255.0"),
                                         Adapter("198.51.100.1", "255.255.255.0")));

    const AdapterInfo noMask = Adapter("192.0.2.1", "0.0.0.0");
    for (const char* ip : {"192.0.2.1", "0.0.0.0", "203.0.113.9"}) {
        EXPECT_FALSE(AdapterInfo::ContainsIp(noMask, ParseIpAddress(ip))) << ip;
    }
    const AdapterInfo lan = Adapter("192.0.2.1", "255.255.255.0");
    EXPECT_TRUE(AdapterInfo::ContainsIp(lan, ParseIpAddress("192.0.2.200")));
    EXPECT_FALSE(AdapterInfo::ContainsIp(lan, ParseIpAddress("192.0.3.200")));
}

}  // namespace
