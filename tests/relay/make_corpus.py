#!/usr/bin/env python3
"""Writes the fixed corpus of malformed client messages into corpus/ (one message per file).

Every file must be dropped by the relay core as malformed; relay_tests checks that. Requests that
are well-formed but refused (values out of range, names too long) are answered instead; they are
tested in relay_scenarios_test, not here."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")

V = 1  # protocol version
OP = dict(Hello=1, Ping=2, JoinLobby=3, CreateRoom=5, JoinRoom=6, JoinRandomRoom=7, LeaveRoom=10,
          SetRoomProperties=11, SetPlayerProperties=12, SetRoomFlags=13, SetMasterClient=14,
          Rpc=15, RaiseEvent=17, Instantiate=18, Destroy=19, Serialize=22, JoinRandomOrCreateRoom=24,
          RpcCall=78)
T = dict(Null=0, Bool=1, Int32=2, Int64=3, Float=4, Double=5, String=6, Bytes=7, Vec2=8, Vec3=9,
         Quat=10, Array=11, Dict=12, Player=13)


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def zz(n):
    return varint((n << 1) ^ (n >> 63) if n < 0 else n << 1)


def s(text):
    b = text.encode()
    return bytes([T["String"]]) + varint(len(b)) + b


def i32(n):
    return bytes([T["Int32"]]) + zz(n)


def fields(op, *values):
    return bytes([V, OP[op], T["Array"]]) + varint(len(values)) + b"".join(values)


def rpc_body(view=1001, target=0, actor=0, method="Open", args=None):
    if args is None:
        args = bytes([T["Array"], 0])
    m = method.encode()
    return bytes([V, OP["Rpc"]]) + zz(view) + bytes([target]) + zz(actor) + varint(len(m)) + m + args


cases = {
    "empty": b"",
    "version_only": bytes([V]),
    "wrong_version": bytes([2, OP["JoinLobby"], T["Array"], 0]),
    "unknown_op": bytes([V, 200, T["Array"], 0]),
    "server_op_sent_by_client": bytes([V, OP["RpcCall"]]) + zz(1) + struct.pack("<d", 0) + zz(1001),
    "field_count_lie": bytes([V, OP["JoinRoom"], T["Array"]]) + varint(0xFFFFFFFF),
    "deep_nesting": bytes([V, OP["JoinRoom"]]) + bytes([T["Array"], 1]) * 200,
    "string_length_lie": bytes([V, OP["JoinRoom"], T["Array"], 1, T["String"]]) + varint(1 << 40),
    "varint_overflow": bytes([V, OP["Destroy"], T["Array"], 1, T["Int32"]]) + b"\xff" * 11,
    "int32_out_of_range": fields("Destroy", bytes([T["Int32"]]) + zz(1 << 40)),
    "bool_not_0_or_1": fields("LeaveRoom", bytes([T["Bool"], 2])),
    "bad_value_tag": fields("JoinRoom", bytes([99])),
    "trailing_bytes": fields("JoinLobby") + b"\x00",
    "join_name_wrong_type": fields("JoinRoom", i32(5)),
    "property_key_not_string": fields("SetRoomProperties",
                                      bytes([T["Dict"], 1]) + i32(3) + i32(1), bytes([T["Null"]])),
    "dictionary_count_lie": fields("SetRoomProperties", bytes([T["Dict"]]) + varint(100000)),
    "player_properties_missing_fields": fields("SetPlayerProperties", i32(1)),
    "room_flags_wrong_type": fields("SetRoomFlags", i32(1), bytes([T["Null"]])),
    "master_wrong_type": fields("SetMasterClient", s("1"), i32(1)),
    "instantiate_truncated_vector": fields("Instantiate", i32(1001), s("KeyRed"),
                                           bytes([T["Vec3"]]) + struct.pack("<ff", 1, 2)),
    "instantiate_rotation_wrong_type": fields("Instantiate", i32(1001), s("KeyRed"),
                                              bytes([T["Vec3"]]) + struct.pack("<fff", 1, 2, 3),
                                              bytes([T["Vec3"]]) + struct.pack("<fff", 1, 2, 3),
                                              bytes([T["Null"]]), bytes([T["Bool"], 0])),
    "create_options_not_array": fields("CreateRoom", s("r"), i32(4)),
    "join_random_or_create_options_not_array": fields("JoinRandomOrCreateRoom",
                                                      bytes([T["Dict"], 0]), i32(4), s(""), i32(4)),
    "rpc_args_not_array": rpc_body(args=i32(1)),
    "rpc_args_truncated": rpc_body(args=bytes([T["Array"], 3]) + i32(1)),
    "event_target_count_lie": bytes([V, OP["RaiseEvent"], 11, 0, 1]) + varint(1000),
    "event_payload_missing": bytes([V, OP["RaiseEvent"], 11, 0, 1, 0]),
    "serialize_count_lie": bytes([V, OP["Serialize"]]) + varint(1) + varint(100000),
    "serialize_state_not_array": bytes([V, OP["Serialize"]]) + varint(1) + varint(1) + zz(1001) +
                                 i32(0),
    "ping_truncated": bytes([V, OP["Ping"], 0, 0, 0]),
    "bytes_length_lie": fields("JoinRoom", bytes([T["Bytes"]]) + varint(1 << 30)),
    "oversized": bytes([V, OP["Rpc"]]) + b"\x00" * (70 * 1024),
}

os.makedirs(OUT, exist_ok=True)
for old in os.listdir(OUT):
    os.remove(os.path.join(OUT, old))
for name, payload in cases.items():
    with open(os.path.join(OUT, name + ".bin"), "wb") as f:
        f.write(payload)
print(f"wrote {len(cases)} inputs to {OUT}")
