# Streams its body in pieces, so the server cannot know the length and sends it chunked.
printf 'Content-Type: text/plain\r\n\r\n'
i=0
while [ $i -lt 300 ]; do
  printf 'line %03d of a body sent in chunks\n' $i
  i=$((i + 1))
  if [ $((i % 100)) -eq 0 ]; then sleep 0.05; fi
done
