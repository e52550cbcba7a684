// The state x event table: for every state and event, the line logged with its level, the
// commands in the queue afterwards with their triggers, the state the port is left in, and
// whether the scan's results were reset or its detectors stopped.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "port_test_support.h"

namespace {

using ktCamDetect::PoePort;
using porttest::PortTest;
using porttest::QueueText;
using S = ktCamDetect::PortEvents;

const char* const kMac = "02-00-00-00-00-0A";
const PoePort kControl{1, 2};
const PoePort kOther{1, 3};

enum Event { PluggedIn = 1, PluggedOut, DiscoveryRequested, DiscoveryStopped, AddressingRequested, NicChanged };

struct Line {
    int level;
    std::string text;
};

struct Row {
    S::StateIndex state;
    Event event;
    // For the cable events: the event is on the port that has control.
    bool onCurrentPort;
    // Lines logged first, in order.
    std::vector<Line> lines;
    std::vector<std::string> queueAfter;
    S::StateIndex stateAfter;
    bool resetsResults;
    bool stopsDetectors;
};

std::string M(const std::string& text)
{
    std::string out = text;
    for (std::size_t at; (at = out.find("{mac}")) != std::string::npos;) {
        out.replace(at, 5, kMac);
    }
    return out;
}

const char* StateName(S::StateIndex state)
{
    static const char* const names[] = {"Idle", "DiscoveryInprogress", "AddressingInprogress",
                                        "PostAddressingWaitPeriod",
                                        "AddressingVerificationInprogress"};
    return names[state];
}

// The command a busy state's port is executing when the event comes.
std::shared_ptr<ktCamDetect::Command> RunningCommand(S::StateIndex state, S* owner, IPAddrMgr* manager)
{
    using namespace ktCamDetect;
    switch (state) {
    case S::StateDiscoveryInprogress:
        return std::make_shared<DiscoverCameras>(manager, owner, TriggerClientRequestedDiscovery);
    case S::StateAddressingInprogress:
        return std::make_shared<AddressCameras>(manager, owner, TriggerClientRequestedAddressing);
    case S::StatePostAddressingWaitPeriod:
        return std::make_shared<StartPostAddressingWaitPeriod>(manager, owner,
                                                               TriggerClientRequestedDiscovery);
    case S::StateAddressingVerificationInprogress:
        return std::make_shared<AddressingVerification>(manager, owner,
                                                        TriggerClientRequestedDiscovery);
    default:
        return nullptr;
    }
}

const S::StateIndex kIdle = S::StateIdle;
const S::StateIndex kDisc = S::StateDiscoveryInprogress;
const S::StateIndex kAddr = S::StateAddressingInprogress;
const S::StateIndex kWait = S::StatePostAddressingWaitPeriod;
const S::StateIndex kVerif = S::StateAddressingVerificationInprogress;

// Idle rows: "onCurrentPort" means Idle already holds a port (1:2) and the event is on 1:3.
const std::vector<Row>& Rows()
{
    static const std::vector<Row> rows = {
        // Idle
        {kIdle, PluggedIn, false, {{25, "Idle State. Cable Plugged in port 1:3 on MAC {mac}"}},
         {"DiscoverCameras(2)"}, kDisc, false, false},
        {kIdle, PluggedIn, true,
         {{75, "Idle State. Cable Plugged in port 1:3 on MAC {mac}  but port 1:2 has control"}},
         {}, kIdle, false, false},
        {kIdle, PluggedOut, false, {{25, "Idle State. Cable Plugged out of port 1:3 on MAC {mac}"}},
         {"DiscoverCameras(3)"}, kDisc, false, false},
        {kIdle, PluggedOut, true, {{25, "Idle State. Cable Plugged out of port 1:3 on MAC {mac}"}},
         {"DiscoverCameras(3)"}, kDisc, false, false},
        {kIdle, DiscoveryRequested, false, {{25, "Idle State. Client requested discovery on MAC {mac}"}},
         {"DiscoverCameras(4)"}, kDisc, false, false},
        {kIdle, DiscoveryStopped, false,
         {{50, "Idle State. Unexpected event. Client stopped discovery on MAC {mac}"}}, {}, kIdle,
         false, false},
        // With nothing filed, the addressing command ends as soon as it has looked.
        {kIdle, AddressingRequested, false,
         {{25, "Idle State. Client requested addressing on MAC {mac}"},
          {25, "Command module. Addressing cameras on MAC {mac}"},
          {25, "Begining the processing of current ip change requests..."},
          {25, "No addressing items require verification. Port events {mac}. Switching to Idle state."}},
         {}, kIdle, false, false},
        {kIdle, NicChanged, false,
         {{25, "Idle State. NIC Port properties changed on MAC {mac}"},
          {25, "Idle State. Client requested discovery on MAC {mac}"}},
         {"DiscoverCameras(4)"}, kDisc, false, false},

        // DiscoveryInprogress
        {kDisc, PluggedIn, true,
         {{50, "DiscoveryInprogress State. Unexpected event. Cable Plugged in current port 1:2 on MAC {mac}"}},
         {"DiscoverCameras(4)"}, kDisc, false, false},
        {kDisc, PluggedIn, false,
         {{0, "DiscoveryInprogress State. Unexpected event. Cable Plugged in port 1:3 on MAC {mac}"}},
         {"DiscoverCameras(4)"}, kDisc, false, false},
        {kDisc, PluggedOut, true,
         {{25, "DiscoveryInprogress State. Cable Plugged out on curent port 1:2 MAC {mac}"}},
         {"DiscoverCameras(4)"}, kDisc, true, false},
        {kDisc, PluggedOut, false,
         {{25, "DiscoveryInprogress State. Cable Plugged out on port 1:3 MAC {mac}"}},
         {"DiscoverCameras(4)"}, kDisc, false, false},
        {kDisc, DiscoveryRequested, false,
         {{50, "DiscoveryInprogress State. Unexpected event. Client requested discovery on MAC {mac}"}},
         {"DiscoverCameras(4)"}, kDisc, false, false},
        {kDisc, DiscoveryStopped, false,
         {{25, "DiscoveryInprogress State. Client stopped discovery on MAC {mac}"},
          {25, "Port events {mac}. Switching to Idle state."}},
         {}, kIdle, false, true},
        {kDisc, AddressingRequested, false,
         {{50, "DiscoveryInprogress State. Client requested addressing on MAC {mac}"}},
         {"DiscoverCameras(4)"}, kDisc, false, false},
        {kDisc, NicChanged, false,
         {{25, "DiscoveryInprogress State. NIC Port properties changed on MAC {mac}"},
          {25, "Port events {mac}. Switching to Idle state."},
          {25, "Command module. Discovering cameras on MAC {mac}"}},
         {"DiscoverCameras(6)"}, kDisc, false, true},

        // AddressingInprogress
        {kAddr, PluggedIn, true,
         {{50, "AddressingInprogress State. Unexpected event. Cable plugged in port 1:2 on MAC {mac}"}},
         {"AddressCameras(5)"}, kAddr, false, false},
        {kAddr, PluggedIn, false,
         {{25, "AddressingInprogress State. Unexpected event. Cable plugged in port 1:3 on MAC {mac}"}},
         {"AddressCameras(5)"}, kAddr, false, false},
        {kAddr, PluggedOut, true,
         {{25, "AddressingInprogress State. Cable plugged out  of current port 1:2 on MAC {mac}"}},
         {"AddressCameras(5)"}, kAddr, true, false},
        {kAddr, PluggedOut, false,
         {{25, "AddressingInprogress State. Cable plugged out of port 1:3 on MAC {mac}"}},
         {"AddressCameras(5)"}, kAddr, false, false},
        {kAddr, DiscoveryRequested, false,
         {{50, "AddressingInprogress State. Unexpected event. Client requested discovery on MAC {mac}"}},
         {"AddressCameras(5)"}, kAddr, false, false},
        {kAddr, DiscoveryStopped, false,
         {{25, "AddressingInprogress State. Client stopped discovery on MAC {mac}"},
          {25, "Port events {mac}. Switching to Idle state."}},
         {}, kIdle, false, true},
        {kAddr, AddressingRequested, false,
         {{50, "AddressingInprogress State. Unexpected event. Client requested addressing on MAC {mac}"}},
         {"AddressCameras(5)"}, kAddr, false, false},
        {kAddr, NicChanged, false,
         {{25, "AddressingInprogress State. NIC Port properties changed on MAC {mac}"},
          {25, "Port events {mac}. Switching to Idle state."},
          {25, "Command module. Discovering cameras on MAC {mac}"}},
         {"DiscoverCameras(6)"}, kDisc, false, true},

        // PostAddressingWaitPeriod
        {kWait, PluggedIn, true,
         {{50, "PostAddressingWaitPeriod State. Unexpected event. Cable plugged into current port 1:2 on MAC {mac}"}},
         {"StartPostAddressingWaitPeriod(4)"}, kWait, false, false},
        {kWait, PluggedIn, false,
         {{25, "PostAddressingWaitPeriod State. Unexpected event. Cable plugged into port 1:3 on MAC {mac}"}},
         {"StartPostAddressingWaitPeriod(4)"}, kWait, false, false},
        {kWait, PluggedOut, true,
         {{25, "PostAddressingWaitPeriod State. Cable plugged out of current port 1:2 on MAC {mac}"}},
         {"StartPostAddressingWaitPeriod(4)"}, kWait, true, false},
        {kWait, PluggedOut, false,
         {{25, "PostAddressingWaitPeriod State. Cable plugged out of port 1:3 on MAC {mac}"}},
         {"StartPostAddressingWaitPeriod(4)"}, kWait, false, false},
        {kWait, DiscoveryRequested, false,
         {{50, "PostAddressingWaitPeriod State. Unexpected event. Client requested discovery on MAC {mac}"}},
         {"StartPostAddressingWaitPeriod(4)"}, kWait, false, false},
        {kWait, DiscoveryStopped, false,
         {{25, "PostAddressingWaitPeriod State. Client stopped discovery on MAC {mac}"},
          {25, "Port events {mac}. Switching to Idle state."}},
         {}, kIdle, false, true},
        {kWait, AddressingRequested, false,
         {{50, "PostAddressingWaitPeriod State. Unexpected event. Client requested addressing on MAC {mac}"}},
         {"StartPostAddressingWaitPeriod(4)"}, kWait, false, false},
        {kWait, NicChanged, false,
         {{25, "PostAddressingWaitPeriod State. NIC Port properties changed on MAC {mac}"},
          {25, "Port events {mac}. Switching to Idle state."},
          {25, "Command module. Discovering cameras on MAC {mac}"}},
         {"DiscoverCameras(6)"}, kDisc, false, true},

        // AddressingVerificationInprogress
        {kVerif, PluggedIn, true,
         {{50, "AddressingVerificationInprogress State. Unexpected event. Cable plugged into current port 1:2 on MAC {mac}"}},
         {"AddressingVerification(4)"}, kVerif, false, false},
        {kVerif, PluggedIn, false,
         {{25, "AddressingVerificationInprogress State. Unexpected event. Cable plugged into port 1:3 on MAC {mac}"}},
         {"AddressingVerification(4)"}, kVerif, false, false},
        {kVerif, PluggedOut, true,
         {{25, "AddressingVerificationInprogress State. Cable plugged out of current port 1:2 on MAC {mac}"}},
         {"AddressingVerification(4)"}, kVerif, true, false},
        {kVerif, PluggedOut, false,
         {{25, "AddressingVerificationInprogress State. Cable plugged out of port 1:3 on MAC {mac}"}},
         {"AddressingVerification(4)"}, kVerif, false, false},
        {kVerif, DiscoveryRequested, false,
         {{50, "AddressingVerificationInprogress State. Unexpected event. Client requested discovery on MAC {mac}"}},
         {"AddressingVerification(4)"}, kVerif, false, false},
        {kVerif, DiscoveryStopped, false,
         {{25, "AddressingVerificationInprogress State. Client stopped discovery on MAC {mac}"},
          {25, "Port events {mac}. Switching to Idle state."}},
         {}, kIdle, false, true},
        {kVerif, AddressingRequested, false,
         {{50, "AddressingVerificationInprogress State. Unexpected event. Client requested addressing on MAC {mac}"}},
         {"AddressingVerification(4)"}, kVerif, false, false},
        {kVerif, NicChanged, false,
         {{25, "AddressingVerificationInprogress State. NIC Port properties changed on MAC {mac}"},
          {25, "Port events {mac}. Switching to Idle state."},
          {25, "Command module. Discovering cameras on MAC {mac}"}},
         {"DiscoverCameras(6)"}, kDisc, false, true},
    };
    return rows;
}

class StateTable : public PortTest {};

void Fire(S& port, Event event, const PoePort& eventPort)
{
    switch (event) {
    case PluggedIn:
        port.OnCablePluggedIn(eventPort);
        break;
    case PluggedOut:
        port.OnCablePluggedOut(eventPort);
        break;
    case DiscoveryRequested:
        port.OnClientRequestedDiscovery();
        break;
    case DiscoveryStopped:
        port.OnClientStoppedDiscovery();
        break;
    case AddressingRequested:
        port.OnClientRequestedAddressing();
        break;
    case NicChanged:
        port.OnNicPortPropertiesChanged();
        break;
    }
}

TEST_F(StateTable, EveryStateReactsToEveryEventAsTabled)
{
    for (const Row& row : Rows()) {
        SCOPED_TRACE(std::string(StateName(row.state)) + " event " + std::to_string(row.event) +
                     (row.onCurrentPort ? " (current port)" : ""));
        std::shared_ptr<S> port = MakePort(kMac, 1);
        auto& detector = Detector(*port, 0);
        detector.Answer("00-00-5E-00-53-01");
        detector.replies = 0;

        port->currentState = port->states[row.state];
        PoePort eventPort = kOther;
        if (row.state == kIdle) {
            if (row.onCurrentPort) {
                port->StateOf(kIdle).port = kControl;
            }
        } else {
            port->StateOf(kIdle).port = kControl;
            auto running = RunningCommand(row.state, port.get(), &manager);
            running->status = ktCamDetect::Executing;
            port->commands.Append(running);
            port->discovering = row.state == kDisc || row.state == kVerif;
            if (row.onCurrentPort) {
                eventPort = kControl;
            }
        }
        log.Clear();

        Fire(*port, row.event, eventPort);

        const std::vector<qtest::LogEntry> lines = log.Entries();
        ASSERT_GE(lines.size(), row.lines.size()) << log.Dump();
        for (std::size_t i = 0; i < row.lines.size(); ++i) {
            EXPECT_EQ(lines[i].level, row.lines[i].level) << log.Dump();
            EXPECT_EQ(lines[i].text, M(row.lines[i].text)) << log.Dump();
        }
        EXPECT_EQ(QueueText(*port), row.queueAfter);
        EXPECT_TRUE(port->InState(row.stateAfter)) << "expected " << StateName(row.stateAfter);
        EXPECT_EQ(detector.results.empty(), row.resetsResults);
        EXPECT_EQ(detector.stops, row.stopsDetectors ? 1 : 0);
        // What a reaction queues on an idle queue starts at once.
        if (!port->commands.Empty()) {
            EXPECT_EQ(port->commands.Front()->status, ktCamDetect::Executing);
        }
        manager.portsByMac.clear();
    }
}

// The port that takes control stays with the port until the next return to Idle.
TEST_F(StateTable, IdleCableEventsTakeControlOfThePort)
{
    std::shared_ptr<S> port = MakePort(kMac, 1);
    port->currentState = port->states[kIdle];
    port->OnCablePluggedIn(kControl);
    EXPECT_EQ(port->StateOf(kIdle).port, kControl);

    // A second cable while Idle still holds the first port queues nothing.
    port->currentState = port->states[kIdle];
    log.Clear();
    port->OnCablePluggedIn(kOther);
    EXPECT_EQ(port->commands.Size(), 1u);
    EXPECT_EQ(log.Count(75, M("Idle State. Cable Plugged in port 1:3 on MAC {mac}  but port 1:2 has control")), 1u);

    // A cable out takes over whatever port had control.
    port->OnCablePluggedOut(kOther);
    EXPECT_EQ(port->StateOf(kIdle).port, kOther);
}

TEST_F(StateTable, ReturnToIdleGivesUpControl)
{
    std::shared_ptr<S> port = MakePort(kMac, 1);
    port->currentState = port->states[kIdle];
    port->OnCablePluggedIn(kControl);
    ASSERT_TRUE(port->InState(kDisc));
    port->OnClientStoppedDiscovery();
    EXPECT_TRUE(port->InState(kIdle));
    EXPECT_EQ(port->StateOf(kIdle).port, ktCamDetect::kNoPort);
    // The next cable is taken at once.
    port->OnCablePluggedIn(kOther);
    EXPECT_EQ(port->StateOf(kIdle).port, kOther);
    EXPECT_EQ(QueueText(*port), std::vector<std::string>{"DiscoverCameras(2)"});
}

TEST_F(StateTable, IdleDiscoveryRequestCopiesPortsAndStopEmptiesThem)
{
    std::shared_ptr<S> port = MakePort(kMac, 1);
    port->adapterPorts = {{1, 1}, {1, 2}};
    port->currentState = port->states[kIdle];
    port->OnClientStoppedDiscovery();
    EXPECT_TRUE(port->commands.Empty());

    port->OnClientRequestedDiscovery();
    EXPECT_EQ(port->pendingPorts, port->adapterPorts);

    port->currentState = port->states[kIdle];
    port->commands.CompleteCurrent();
    port->OnClientStoppedDiscovery();
    EXPECT_TRUE(port->pendingPorts.empty());
}

// The busy states look at the port that has control, not at a port of their own.
TEST_F(StateTable, BusyStatesFollowThePortIdleGaveControlTo)
{
    std::shared_ptr<S> port = MakePort(kMac, 1);
    port->currentState = port->states[kIdle];
    port->OnCablePluggedIn(kControl);
    ASSERT_TRUE(port->InState(kDisc));
    log.Clear();
    port->OnCablePluggedIn(kControl);
    EXPECT_EQ(log.Count(50, M("DiscoveryInprogress State. Unexpected event. Cable Plugged in current port 1:2 on MAC {mac}")), 1u)
        << log.Dump();
    EXPECT_EQ(port->StateOf(kDisc).port, ktCamDetect::kNoPort);
}

}  // namespace
