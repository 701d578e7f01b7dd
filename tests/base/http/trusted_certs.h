#pragma once
// A test with certificates made for it (a CA, a server it signed, self-signed ones) whose CA
// the client trusts and no fingerprint pinned; both undone after, so tests cannot leak trust.
#include <gtest/gtest.h>

#include "peer.h"
#include "tls_pin.h"

class TrustedCertsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer::have_tool("/usr/bin/openssl")) << "openssl makes the certificates";
        ASSERT_TRUE(peer::make_certs(dir_.path(), &certs_));
        ASSERT_TRUE(tls_trust_set_ca_file(certs_.ca.c_str()));
        tls_pin_clear();
    }
    void TearDown() override
    {
        tls_trust_set_ca_file(nullptr);
        tls_pin_clear();
    }

    peer::TempDir dir_;
    peer::Certs certs_;
};
