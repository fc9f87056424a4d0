#!/usr/bin/env bash
# libnerk_tnr.so defines exactly the seven functions of the public interface.
set -euo pipefail
lib=${1:?libnerk_tnr.so}
nm=${2:-nm}
expected="ektAndroidLogPrint nerkTnrCreate nerkTnrDestroy nerkTnrGetVersion nerkTnrInit nerkTnrProcess nerkTnrUninit"
actual=$("$nm" -D --defined-only "$lib" | awk "{print \$3}" | sed 's/@.*//' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "exported: $actual"
  echo "expected: $expected"
  exit 1
fi
echo "exports ok"
