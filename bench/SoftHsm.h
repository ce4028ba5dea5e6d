/*
 * Builds a throwaway SoftHSM token for the benchmarks to compare against. The constructor writes a
 * configuration into the given folder, points SOFTHSM2_CONF at it and makes a token with the
 * command-line tool. It then loads the library through Module and opens one serial session on the
 * first slot that holds a token. ImportPublicKey turns OpenSSL public keys into session objects
 * there, so SoftHSM verifies with the same keys as the other contenders. The destructor closes
 * that session and finalizes the library before the Module member unloads it.
 */
#pragma once

// SoftHSM beside the module in the benchmarks: a token of its own, made at
// run time in a temporary folder, with one session open on it.

#include "bench/Pkcs11Host.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace Pkcs11Bench {

// Module loads this with dlopen, so the constructor throws with the dlerror text when SoftHSM is
// not at this path.
inline const char* const SoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";

// SoftHSM with a token of its own in a temporary folder.
class SoftHsm {
public:
    explicit SoftHsm(const std::string& folder)
    {
        const std::string configuration = folder + "/softhsm2.conf";
        const int made = std::system(("mkdir -p '" + folder + "/tokens' && printf 'directories.tokendir = " + folder +
                     "/tokens\\nobjectstore.backend = file\\nlog.level = ERROR\\n' > '" + configuration + "'")
                        .c_str());
        if (made != 0)
            throw std::runtime_error("cannot write the SoftHSM configuration");
        // This must come before softhsm2-util and before the library loads, since both find the
        // token folder through this variable; the 1 replaces any value already set.
        setenv("SOFTHSM2_CONF", configuration.c_str(), 1);
        if (std::system("softhsm2-util --init-token --free --label bench --so-pin 12345678 --pin 123456 >/dev/null") != 0)
            throw std::runtime_error("softhsm2-util cannot make a token");
        module = std::make_unique<Module>(SoftHsmModule);
        f = module->f;
        Check(f->C_Initialize(nullptr), "SoftHSM C_Initialize");
        CK_SLOT_ID slots[8];
        CK_ULONG count = 8;
        // With CK_TRUE only slots that hold a token are listed, and the session goes to the first
        // of them.
        Check(f->C_GetSlotList(CK_TRUE, slots, &count), "SoftHSM C_GetSlotList");
        Check(f->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &session), "SoftHSM C_OpenSession");
    }
    ~SoftHsm()
    {
        f->C_CloseSession(session);
        f->C_Finalize(nullptr);
    }

    // A session object holding the public key.
    CK_OBJECT_HANDLE ImportPublicKey(EVP_PKEY* key)
    {
        CK_OBJECT_CLASS keyClass = CKO_PUBLIC_KEY;
        CK_BBOOL no = CK_FALSE;
        CK_BBOOL yes = CK_TRUE;
        CK_OBJECT_HANDLE object = 0;
        if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
            CK_KEY_TYPE type = CKK_RSA;
            Bytes modulus = Parameter(key, OSSL_PKEY_PARAM_RSA_N);
            Bytes exponent = Parameter(key, OSSL_PKEY_PARAM_RSA_E);
            CK_ATTRIBUTE entries[] = {{CKA_CLASS, &keyClass, sizeof(keyClass)}, {CKA_KEY_TYPE, &type, sizeof(type)},
                                      {CKA_TOKEN, &no, 1},  {CKA_VERIFY, &yes, 1},
                                      {CKA_MODULUS, modulus.data(), modulus.size()},
                                      {CKA_PUBLIC_EXPONENT, exponent.data(), exponent.size()}};
            Check(f->C_CreateObject(session, entries, 6, &object), "SoftHSM C_CreateObject");
        } else {
            CK_KEY_TYPE type = CKK_EC;
            Bytes curve = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
            std::size_t length = 0;
            // The first call, with a null buffer, only reports the length; the second fills a
            // buffer of that size.
            EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length);
            Bytes point(length);
            EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length);
            // CKA_EC_POINT takes the point as a DER OCTET STRING, so a tag byte and a one-byte
            // length go in front: a 65-byte point becomes 67 bytes starting 0x04, 0x41.
            point.insert(point.begin(), {0x04, static_cast<std::uint8_t>(point.size())});
            CK_ATTRIBUTE entries[] = {{CKA_CLASS, &keyClass, sizeof(keyClass)}, {CKA_KEY_TYPE, &type, sizeof(type)},
                                      {CKA_TOKEN, &no, 1},  {CKA_VERIFY, &yes, 1},
                                      {CKA_EC_PARAMS, curve.data(), curve.size()},
                                      {CKA_EC_POINT, point.data(), point.size()}};
            Check(f->C_CreateObject(session, entries, 6, &object), "SoftHSM C_CreateObject");
        }
        return object;
    }

    CK_FUNCTION_LIST_PTR f = nullptr;
    CK_SESSION_HANDLE session = 0;

private:
    static Bytes Parameter(EVP_PKEY* key, const char* name)
    {
        BIGNUM* number = nullptr;
        EVP_PKEY_get_bn_param(key, name, &number);
        // BN_bn2bin writes the number big-endian in exactly BN_num_bytes bytes: a 2048-bit modulus
        // gives 256 bytes, and the exponent 65537 gives 3.
        Bytes bytes(static_cast<std::size_t>(BN_num_bytes(number)));
        BN_bn2bin(number, bytes.data());
        BN_free(number);
        return bytes;
    }

    std::unique_ptr<Module> module;
};

} // namespace Pkcs11Bench
