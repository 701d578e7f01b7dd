# A snapshot without Content-Length: to an HTTP/1.0 request the body ends when the server
# closes. 300000 bytes in pieces, so the server cannot measure it first.
printf 'Content-Type: image/jpeg\r\n\r\n'
sleep 0.05
yes 'JPEGDATA' | head -c 300000
