#pragma once

// How long the updaters wait for devices. The defaults are what units in the
// field need; whoever builds an updater (the engine, a test that must not sit
// out a minute) may shorten them, for that instance alone.

struct HidWaits
{
    // An answer report: this many reads of this many ms each (about a
    // minute: the bootloader may erase flash first).
    int answerAttempts = 1000;
    int answerReadTimeoutMs = 60;
    // The bootloader after a reset: this many device searches, this many ms apart.
    int bootSearchAttempts = 50;
    int bootSearchIntervalMs = 200;
    // The information answer: the first read waits this long, which is
    // enough for every bootloader that is well; a slow one is given up to
    // infoAnswerWaitMs in all before it counts as silent.
    int infoReadTimeoutMs = 100;
    int infoAnswerWaitMs = 2000;
};

struct Nx260Waits
{
    // A return code: this many waits of Nx260 kAnswerPollMs (about 50 s, the
    // device erases flash before its first answer).
    int answerAttempts = 999;
};

struct Nx40Waits
{
    // An acknowledgement: this many waits of kAckPollMs (about 10 s).
    int ackAttempts = 99;
    // Quiet waits while the device changes mode: after the boot command,
    // after reopening at the bootloader's rate, and after opening the port to
    // read the record or write.
    int bootHandOverMs = 1000;
    int bootloaderSettleMs = 500;
    int openSettleMs = 1000;
};

struct RestartWaits
{
    // After its last start a unit is given this long to come back running its
    // application; a unit still away then is reported as not confirmed.
    int comeBackMs = 15000;
    // Meanwhile the device list is read this often where the system sends no
    // device events, and a unit that must answer is asked again this often.
    int lookIntervalMs = 500;
};

struct UpdaterTimings
{
    HidWaits hid;
    Nx260Waits nx260;
    Nx40Waits nx40;
    RestartWaits restart;
};
