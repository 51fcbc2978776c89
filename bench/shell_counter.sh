#!/usr/bin/env bash
# What a person might write in a shell: read one key at a time, silently.
exec 3</dev/tty
count=0
while IFS= read -rsn1 -u 3 key && [ "$key" != $'\e' ]; do
  count=$((count + 1))
  printf '%d\r\n' "$count"
done
exit $((count > 255 ? 255 : count))
