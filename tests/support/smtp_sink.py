# A mail server for tests, built on aiosmtpd: it takes every message sent to it on loopback and
# prints each as one JSON line on standard output (recipients, subject, plain-text body, and the
# whole message as sent). The first line is "PORT <n>", the port it listens on. Runs until ended.
#   /usr/bin/python3 smtp_sink.py
import asyncio
import json

from email import message_from_bytes, policy

from aiosmtpd.smtp import SMTP


class Keep:
    async def handle_DATA(self, server, session, envelope):
        message = message_from_bytes(envelope.content, policy=policy.default)
        part = message.get_body(preferencelist=("plain",))
        print(json.dumps({
            "to": envelope.rcpt_tos,
            "subject": str(message["subject"] or ""),
            "body": part.get_content() if part else "",
            "raw": envelope.content.decode("utf-8", "replace"),
        }), flush=True)
        return "250 OK"


async def main():
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(Keep(), hostname="localhost"), "127.0.0.1", 0)
    print("PORT", server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()


asyncio.run(main())
