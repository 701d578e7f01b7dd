#pragma once
// tests/onvif/scripted_recorder.py for the life of a test: a stateful recorder on 127.0.0.1
// that logs every request, a device record that points at it, and the faults it is told to
// answer with.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "../base/port_script.h"
#include "../app/app_instance.h"
#include "DeviceData.h"
#include "onvif_api.h"

#define RECORDER_START_WAIT_MS 10000

struct RecorderRequest
{
    std::string op;
    std::string body;
};

class ScriptedRecorder
{
public:
    // args: --empty, --seed is written from seedJson when it is not empty.
    explicit ScriptedRecorder(bool empty = false, const std::string& seedJson = std::string())
    {
        m_log = dir_.filePath(QStringLiteral("requests.log")).toStdString();
        m_control = dir_.filePath(QStringLiteral("faults.txt")).toStdString();
        m_script = dir_.filePath(QStringLiteral("script.json")).toStdString();
        std::vector<std::string> args = {"--log", m_log, "--control", m_control, "--script", m_script};
        if (empty)
            args.push_back("--empty");
        if (!seedJson.empty()) {
            const std::string seed = dir_.filePath(QStringLiteral("seed.json")).toStdString();
            std::ofstream(seed) << seedJson;
            args.push_back("--seed");
            args.push_back(seed);
        }
        start(args);
    }
    ~ScriptedRecorder()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    int port() const { return m_port; }

    // Every later call of op (naming token, when given) fails with a SOAP fault whose reason
    // is "Scripted failure of <op>".
    void fail(const std::string& op, const std::string& token = std::string())
    {
        std::ofstream(m_control, std::ios::app) << op << (token.empty() ? "" : " " + token) << "\n";
    }
    void clearFaults() { std::ofstream(m_control, std::ios::trunc); }
    // The search, replay and silence script (see scripted_recorder.py), read at every request.
    void script(const std::string& json) { std::ofstream(m_script, std::ios::trunc) << json; }
    // Every later request is logged and never answered (empty: answered again). Keeps nothing
    // else of the script.
    void silence(bool on) { script(on ? "{\"silent\": [\"*\"]}" : "{}"); }

    std::vector<RecorderRequest> requests() const
    {
        std::ifstream f(m_log, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        const std::string all = ss.str();
        std::vector<RecorderRequest> out;
        size_t at = 0;
        while (at < all.size()) {
            size_t end = all.find('\x1e', at);
            if (end == std::string::npos)
                end = all.size();
            const std::string rec = all.substr(at, end - at);
            const size_t nl = rec.find('\n');
            out.push_back({rec.substr(0, nl), nl == std::string::npos ? std::string() : rec.substr(nl + 1)});
            at = end + 1;
        }
        return out;
    }
    int count(const std::string& op) const
    {
        int n = 0;
        for (const auto& r : requests())
            n += r.op == op;
        return n;
    }
    // The body of the last request of op, empty when there was none.
    std::string last(const std::string& op) const
    {
        std::string body;
        for (const auto& r : requests())
            if (r.op == op)
                body = r.body;
        return body;
    }
    size_t total() const { return requests().size(); }

    // A device record as the registry hands it to the dialogs.
    std::unique_ptr<ONVIF_DEVICE_EX> device() const
    {
        std::unique_ptr<ONVIF_DEVICE_EX> rec(new ONVIF_DEVICE_EX());
        onvif_SetDevAddr(rec.get(), "127.0.0.1", m_port, 0);
        onvif_SetAuthInfo(rec.get(), "admin", "secret");
        onvif_SetTimeout(rec.get(), 5000);
        rec->online.store(1);
        return rec;
    }

private:
    void start(const std::vector<std::string>& args)
    {
        m_pid = start_port_script(std::string(MARLUNE_SOURCE_DIR) + "/tests/onvif/scripted_recorder.py", args,
                                  RECORDER_START_WAIT_MS, &m_port,
                                  {std::string("MARLUNE_FIXTURES_DIR=") + MARLUNE_FIXTURES_DIR});
    }

    QTemporaryDir dir_;
    std::string m_log, m_control, m_script;
    pid_t m_pid = -1;
    int m_port = 0;
};
