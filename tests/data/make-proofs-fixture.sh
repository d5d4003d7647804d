#!/usr/bin/env bash
# Writes proofs.json: shared inputs and expected outputs of the pairing proofs and the key-possession
# signatures, computed only with the openssl command line so that the C++ code, the Node cross-check
# and the browser client's tests are each checked against an outside computation.
# Run again only to change the vectors; the keys it makes are fresh each time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bind=pravio-pair-2 cli=pravio-proof-cli hst=pravio-proof-hst
hostLabel=pravio-host-v2 clientLabel=pravio-client2
hex() { xxd -p -c 1000 | tr -d '\n'; }
sha256hex() { printf %s "$1" | openssl dgst -sha256 -binary | hex; }

# pairing CODE NONCEHEX HOSTHEX CLIENTHEX -> one JSON object
pairing() {
    local code=$1 nonce=$2 host=$3 client=$4 salt secret kc kh
    salt=$(printf %s "$bind" | hex)$nonce$host$client
    secret=$(openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt "pass:$code" -kdfopt "hexsalt:$salt" \
        -kdfopt iter:150000 PBKDF2 | tr -d ':' | tr 'A-F' 'a-f')
    kc=$(openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt "hexkey:$secret" -kdfopt "info:$cli" HKDF | tr -d ':' | tr 'A-F' 'a-f')
    kh=$(openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt "hexkey:$secret" -kdfopt "info:$hst" HKDF | tr -d ':' | tr 'A-F' 'a-f')
    printf %s "$client$host" | xxd -r -p >"$work/cm"
    printf %s "$host$client" | xxd -r -p >"$work/hm"
    local cp hp
    cp=$(openssl mac -digest SHA256 -macopt "hexkey:$kc" -in "$work/cm" HMAC | tr 'A-F' 'a-f')
    hp=$(openssl mac -digest SHA256 -macopt "hexkey:$kh" -in "$work/hm" HMAC | tr 'A-F' 'a-f')
    printf '{"code":"%s","nonce":"%s","hostFingerprint":"%s","clientFingerprint":"%s","secret":"%s","clientProof":"%s","hostProof":"%s"}' \
        "$code" "$nonce" "$host" "$client" "$secret" "$cp" "$hp"
}

# key NAME: a fresh P-256 key; prints "storedHex spkiHex fingerprintHex"
key() {
    openssl ecparam -name prime256v1 -genkey -noout -out "$work/$1.pem"
    local text priv pub
    text=$(openssl ec -in "$work/$1.pem" -text -noout 2>/dev/null)
    priv=$(sed -n '/^priv:/,/^pub:/p' <<<"$text" | grep '^ ' | tr -d ' :\n' | tail -c 64)
    pub=$(sed -n '/^pub:/,/^ASN1/p' <<<"$text" | grep '^ ' | tr -d ' :\n')
    openssl ec -in "$work/$1.pem" -pubout -outform DER -out "$work/$1.spki" 2>/dev/null
    priv=$(printf '%064s' "$priv" | tr ' ' 0)
    echo "$pub$priv $(hex <"$work/$1.spki") $(openssl dgst -sha256 -binary "$work/$1.spki" | hex)"
}

# sign NAME MESSAGEHEX -> "rawHex derHex"
sign() {
    printf %s "$2" | xxd -r -p >"$work/msg"
    openssl dgst -sha256 -sign "$work/$1.pem" -out "$work/sig" "$work/msg"
    local ints r s
    ints=$(openssl asn1parse -inform DER -in "$work/sig" | grep INTEGER | sed 's/.*INTEGER *://')
    r=$(printf '%064s' "$(sed -n 1p <<<"$ints" | tr 'A-F' 'a-f')" | tr ' ' 0)
    s=$(printf '%064s' "$(sed -n 2p <<<"$ints" | tr 'A-F' 'a-f')" | tr ' ' 0)
    echo "${r: -64}${s: -64} $(hex <"$work/sig")"
}

read -r hostStored hostSPKI hostFP <<<"$(key host)"
read -r browserStored browserSPKI browserFP <<<"$(key browser)"
hostNonce=$(openssl rand -hex 16)
browserNonce=$(openssl rand -hex 16)
read -r hostSigRaw hostSigDER <<<"$(sign host "$(printf %s "$hostLabel" | hex)$browserNonce$browserFP")"
read -r clientSigRaw clientSigDER <<<"$(sign browser "$(printf %s "$clientLabel" | hex)$hostNonce$hostFP")"

seq1=$(printf '%02x' $(seq 0 15) | tr -d '\n')
fp2=$(printf '%02x' $(seq 32 63) | tr -d '\n')
fp3=$(printf '%02x' $(seq 64 95) | tr -d '\n')

{
    echo '{'
    echo '  "encoding": "hex",'
    printf '  "labels": {"hostPossession":"%s","clientPossession":"%s","pairingBind":"%s","clientProof":"%s","hostProof":"%s"},\n' \
        "$hostLabel" "$clientLabel" "$bind" "$cli" "$hst"
    echo '  "rounds": 150000,'
    echo '  "pairing": ['
    echo "    $(pairing 01234567 "$seq1" "$fp2" "$fp3"),"
    echo "    $(pairing 00000000 "$seq1" "$fp2" "$fp3"),"
    echo "    $(pairing 98765432 "$hostNonce" "$hostFP" "$browserFP")"
    echo '  ],'
    echo '  "possession": {'
    printf '    "host": {"stored":"%s","spki":"%s","fingerprint":"%s","nonce":"%s"},\n' "$hostStored" "$hostSPKI" "$hostFP" "$hostNonce"
    printf '    "browser": {"stored":"%s","spki":"%s","fingerprint":"%s","nonce":"%s"},\n' "$browserStored" "$browserSPKI" "$browserFP" "$browserNonce"
    printf '    "hostSignature": {"raw":"%s","der":"%s"},\n' "$hostSigRaw" "$hostSigDER"
    printf '    "clientSignature": {"raw":"%s","der":"%s"}\n' "$clientSigRaw" "$clientSigDER"
    echo '  }'
    echo '}'
} >"$here/proofs.json"
python3 -m json.tool "$here/proofs.json" >/dev/null
