#pragma once
// A private PulseAudio for capture devices by name: its own runtime dir and script, a null sink
// (the speaker) whose monitor source carries what is played into it, and a pipe source (the
// microphone) that ffmpeg feeds a tone WAV at its own pace (the pipe source takes data as fast
// as it comes). SDL's pulseaudio driver lists a source by its description, the monitor as
// "Monitor of " and the sink's. While it lives, SDL's audio goes to it.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_exec.h"
#include "shell_out.h"

#define PULSE_MIC_NAME "TalkBack_Mic"
#define PULSE_SPEAKER_NAME "TalkBack_Speaker"
#define PULSE_MONITOR_NAME "Monitor of " PULSE_SPEAKER_NAME
#define PULSE_START_MS 10000

inline pid_t pulse_spawn(const std::vector<std::string>& args, const std::string& log,
                         const std::vector<std::string>& env)
{
    ChildExec ex(args, env);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execvpe(ex.argv[0], ex.argv.data(), ex.envp.data());
        _exit(127);
    }
    return pid;
}

inline void pulse_end(pid_t& pid, int sig = SIGTERM)
{
    if (pid > 0) {
        kill(pid, sig);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

inline std::string pulse_tail_of(const std::string& path)
{
    std::string t = shell_out("tail -c 2000 " + path + " 2>&1");
    return t.empty() ? "(no output)" : t;
}

struct PrivatePulse {
    std::string dir, why, server, wav;
    pid_t daemon = -1, feeder = -1, player = -1;
    std::vector<std::pair<std::string, std::string>> saved;

    // The microphone's tone: toneHz at amplitude of full scale, stereo.
    PrivatePulse(int toneHz, double amplitude)
    {
        char tmpl[] = "/tmp/talkpulseXXXXXX";
        dir = mkdtemp(tmpl);
        std::string script = dir + "/default.pa";
        FILE* f = fopen(script.c_str(), "w");
        if (f == nullptr) {
            why = "cannot write " + script;
            return;
        }
        fprintf(f,
                "load-module module-native-protocol-unix auth-anonymous=1 socket=%s/native\n"
                "load-module module-null-sink sink_name=out rate=48000 channels=2 "
                "sink_properties=device.description=%s\n"
                "load-module module-pipe-source source_name=mic file=%s/mic.fifo format=s16le "
                "rate=48000 channels=2 source_properties=device.description=%s\n",
                dir.c_str(), PULSE_SPEAKER_NAME, dir.c_str(), PULSE_MIC_NAME);
        fclose(f);
        wav = dir + "/tone.wav";
        shell_out("sox -n -r 48000 -c 2 -b 16 -e signed " + wav + " synth 60 sine " +
                  std::to_string(toneHz) + " vol " + std::to_string(amplitude) + " 2>&1");
        // Nothing of the user's or the system's sound server: every path points here.
        std::vector<std::string> env = {"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir,
                                        "PULSE_RUNTIME_PATH=" + dir, "PULSE_STATE_PATH=" + dir,
                                        "PULSE_CONFIG_PATH=" + dir};
        daemon = pulse_spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                              "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr", "-F",
                              script},
                             dir + "/pulseaudio.log", env);
        server = "unix:" + dir + "/native";
        bool up = false;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(PULSE_START_MS);
        while (!up && std::chrono::steady_clock::now() < until) {
            up = system(("PULSE_SERVER=" + server + " pactl info >/dev/null 2>&1").c_str()) == 0;
            if (!up)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!up) {
            why = "pulseaudio did not come up: " + pulse_tail_of(dir + "/pulseaudio.log");
            return;
        }
        std::string sources = shell_out("PULSE_SERVER=" + server + " pactl list short sources 2>&1");
        if (sources.find("\tmic\t") == std::string::npos || sources.find("\tout.monitor\t") == std::string::npos) {
            why = "a source is missing: " + sources + pulse_tail_of(dir + "/pulseaudio.log");
            return;
        }
        feeder = pulse_spawn({"ffmpeg", "-nostdin", "-v", "error", "-re", "-i", wav, "-f", "s16le", "-ar",
                              "48000", "-ac", "2", "-y", dir + "/mic.fifo"},
                             dir + "/ffmpeg.log", {});
        setenv_saved("SDL_AUDIODRIVER", "pulseaudio");
        setenv_saved("PULSE_SERVER", server.c_str());
    }
    ~PrivatePulse()
    {
        pulse_end(player);
        // ffmpeg blocked on a full pipe sleeps through SIGTERM.
        pulse_end(feeder, SIGKILL);
        pulse_end(daemon);
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second == "\x01")
                unsetenv(it->first.c_str());
            else
                setenv(it->first.c_str(), it->second.c_str(), 1);
        }
        shell_out("rm -rf " + dir);
    }
    // Plays the tone into the speaker, as an application would, until this ends.
    bool playOnSpeaker()
    {
        if (!why.empty())
            return false;
        player = pulse_spawn({"paplay", "--device=out", wav}, dir + "/paplay.log", {"PULSE_SERVER=" + server});
        // Playing once the sink's monitor has a stream feeding it.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(PULSE_START_MS);
        while (std::chrono::steady_clock::now() < until) {
            std::string inputs = shell_out("PULSE_SERVER=" + server + " pactl list short sink-inputs 2>&1");
            if (!inputs.empty() && inputs.find("Connection failure") == std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        why = "paplay did not start: " + pulse_tail_of(dir + "/paplay.log");
        return false;
    }
    void setenv_saved(const char* name, const char* value)
    {
        const char* old = getenv(name);
        saved.emplace_back(name, old ? old : "\x01");
        setenv(name, value, 1);
    }
};
