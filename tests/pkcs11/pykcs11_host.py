#!/usr/bin/python3
"""A PKCS #11 host written with PyKCS11, against the module and a first-
generation eID card in a reader: lists the tokens, logs in to the
identification token, signs with its private key and verifies with its public
key, encrypts for it and has the card decrypt, digests, and logs out. Prints
one line per step and exits with 0 when every step holds.

    pykcs11_host.py MODULE PIN
"""
import hashlib
import sys

import PyKCS11

IDENTIFICATION = "DOV eID Card (Identification)"


def main():
    module, pin = sys.argv[1], sys.argv[2]
    library = PyKCS11.PyKCS11Lib()
    library.load(module)

    info = library.getInfo()
    assert info.manufacturerID.strip() == "DOV", info.manufacturerID
    print("library:", info.libraryDescription.strip())

    slot = None
    for candidate in library.getSlotList(tokenPresent=True):
        label = library.getTokenInfo(candidate).label.strip()
        print("token:", label)
        if label == IDENTIFICATION:
            slot = candidate
    assert slot is not None, "no identification token"

    session = library.openSession(slot, PyKCS11.CKF_SERIAL_SESSION)
    session.login(pin)
    private_key = session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY)])[0]
    public_key = session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY)])[0]
    label = session.getAttributeValue(private_key, [PyKCS11.CKA_LABEL])[0]
    print("private key:", label)

    message = b"signed through PyKCS11"
    digest_info = bytes.fromhex("3031300d060960864801650304020105000420") + hashlib.sha256(message).digest()
    rsa = PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS, None)
    signature = bytes(session.sign(private_key, digest_info, rsa))
    assert len(signature) == 256, len(signature)
    assert session.verify(public_key, digest_info, signature, rsa), "signature does not verify"
    tampered = bytearray(digest_info)
    tampered[-1] ^= 1
    try:
        verified = session.verify(public_key, bytes(tampered), signature, rsa)
    except PyKCS11.PyKCS11Error:
        verified = False
    assert not verified, "a changed message verifies"
    print("signature: verified")

    secret = b"a secret for the card"
    cryptogram = bytes(session.encrypt(public_key, secret, rsa))
    plain = bytes(session.decrypt(private_key, cryptogram, rsa))
    assert plain == secret, plain
    print("decryption: the card returned the secret")

    digest = bytes(session.digest(message, PyKCS11.Mechanism(PyKCS11.CKM_SHA256, None)))
    assert digest == hashlib.sha256(message).digest()
    print("digest: SHA-256 matches")

    session.logout()
    session.closeSession()
    print("all steps held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
