#!/usr/bin/env python3
"""Writes fill functions for every ONVIF request record: each record as a caller that gives
everything would hand it in (every presence bit set, lists and arrays of two, plausible texts
and numbers), so that the schema test sees every optional element a writer can send.

usage: gen_filled_records.py CLANG ONVIF_DIR BASE_DIR OPS_DEF OUT_CPP

The records are read from clang's AST of onvif_impl.h (its JSON dump), so a field added to a
record is filled without touching this script."""
import json
import re
import subprocess
import sys

clang, onvif_dir, base_dir, ops_def, out = sys.argv[1:6]

ast = json.loads(subprocess.run(
    [clang, '-x', 'c++', '-std=c++17', '-fsyntax-only', '-Wno-pragma-once-outside-header',
     '-Xclang', '-ast-dump=json', '-I', onvif_dir, '-I', base_dir, onvif_dir + '/onvif_impl.h'],
    check=True, capture_output=True).stdout)

records = {}
typedefs = {}


def collect(node):
    if node.get('kind') == 'TypedefDecl' and node.get('name'):
        t = node['type']
        typedefs[node['name']] = t.get('desugaredQualType', t['qualType'])
    if node.get('kind') in ('CXXRecordDecl', 'RecordDecl') and node.get('completeDefinition') and node.get('name'):
        records.setdefault(node['name'], node)
    for c in node.get('inner', []):
        collect(c)


collect(ast)

ops = re.findall(r'^ONVIF_OP\((\d+), (\w+), (\w+),', open(ops_def).read(), re.M)
requests = [(svc + '_' + op + '_REQ', svc, op) for _, svc, op in ops if svc + '_' + op + '_REQ' in records]

# Texts whose element or attribute the schema types more narrowly than a plain string, by
# record and field, or by field alone (record None). "%d" is the item's number, from 1.
TEXT_OVERRIDES = {
    ('ONVIF_AccessPoint', 'EntityTypeAttr'): 'xmlns:pt="http://www.onvif.org/ver10/pacs"',
    ('ONVIF_AccessPoint', 'EntityType'): 'pt:Door',
    ('tds_SetAccessPolicy_REQ', 'Data'): 'TWFybHVuZQ==',
    ('ONVIF_CredentialIdentifier', 'Value'): '0A1B2C3%d',
    (None, 'ValidFrom'): '2024-01-0%dT08:00:00Z',
    (None, 'ValidTo'): '2025-01-0%dT08:00:00Z',
    ('ONVIF_TimePeriod', 'From'): '0%d:00:00',
    ('ONVIF_TimePeriod', 'Until'): '0%d:30:00',
    ('ONVIF_Config', 'AnyAttribute'): 'xmlns:v%d="urn:vendor"',
    ('ONVIF_Dot11Configuration', 'SSID'): '4D61726C756E653%d',
    ('ONVIF_Dot11PSKSet', 'Key'): '00112233445566778899aabbccddeeff00112233445566778899aabbccddee0%d',
    ('ONVIF_Dot11PSKSet', 'Passphrase'): 'passphrase%d',
    # The schema set judges an ElementItem's content only outside tt: (README there).
    ('ONVIF_ElementItem', 'Any'): '<v:Region xmlns:v="urn:vendor"><v:Point x="0.%d" y="0.5"/></v:Region>',
}


def text_for(rec, field):
    if (rec, field) in TEXT_OVERRIDES:
        return TEXT_OVERRIDES[(rec, field)]
    if (None, field) in TEXT_OVERRIDES:
        return TEXT_OVERRIDES[(None, field)]
    low = field.lower()
    if 'token' in low:
        return 'tok%d'
    if 'hwaddress' in low:
        return '00:11:22:33:44:5%d'
    if 'ipv6' in low:
        return '2001:db8::%d'
    if 'address' in low or 'ipv4' in low:
        return '192.0.2.%d'
    if 'uri' in low or 'url' in low or 'xaddr' in low or 'path' in low or 'location' in low:
        return 'http://192.0.2.10/p%d'
    if 'name' in low:
        return 'name%d'
    return 'text%d'


INTS = {'int', 'unsigned int', 'long', 'unsigned short', 'short', 'unsigned char', 'signed char',
        'unsigned long', 'long long', 'unsigned long long', 'bool', 'char'}


def is_count(name):
    return name == 'count' or name.endswith('_count')


def value_for(name):
    if name == 'Point_count':
        return '3'                      # a polygon has three points at least
    if is_count(name):
        return '2'
    low = name.lower()
    if 'time' in low and 'date' not in low:
        return '30'
    return '1'


def desugared(f):
    t = f['type']
    return t.get('desugaredQualType', t['qualType'])


def list_item(rec_name):
    r = records.get(rec_name)
    if not r:
        return False
    fields = [f for f in r.get('inner', []) if f['kind'] == 'FieldDecl']
    return bool(fields) and fields[0].get('name') == 'next'


used = set()


def idx(base, k):
    return base if k == 0 else '%s + %d' % (base, k)


def fill_value(rec, name, expr, t, anon, ix, ind):
    """Statements that fill expr of type t (field name of record rec); ix is the C expression
    of the item's index."""
    m = re.match(r'^(.*?)\s*\[(\d+)\]((?:\[\d+\])*)$', t)
    if m:
        base, n, rest = m.group(1), int(m.group(2)), m.group(3)
        while base in typedefs:
            base = typedefs[base]
        if base == 'char' and not rest:
            return [ind + 'set_text(%s, sizeof(%s), %s, %s);' % (expr, expr, json.dumps(text_for(rec, name)), ix)]
        out = []
        for k in range(min(n, 2)):
            out += fill_value(rec, name, '%s[%d]' % (expr, k), base + rest, anon, idx(ix, k), ind)
        return out
    if t in ('char *', 'const char *'):
        return [ind + '%s = arena.text(%s, %s);' % (expr, json.dumps(text_for(rec, name)), ix)]
    if t in INTS:
        return [ind + '%s = %s;' % (expr, value_for(name))]
    if t in ('float', 'double'):
        return [ind + '%s = 0.5;' % expr]
    if anon is not None and ('unnamed' in t or 'anonymous' in t):
        return fill_fields(rec, anon, expr + '.', ix, ind)
    sm = re.match(r'^(?:struct )?(\w+)$', t)
    if sm and sm.group(1) in records:
        used.add(sm.group(1))
        return [ind + 'fill(&%s, arena, %s, depth);' % (expr, ix)]
    pm = re.match(r'^(?:struct )?(\w+) \*$', t)
    if pm and pm.group(1) in records:
        target = pm.group(1)
        used.add(target)
        count = 2 if list_item(target) else 1
        out = [ind + 'if (depth < 3) {', ind + '    %s* items[2] = {};' % target]
        for k in range(count):
            out.append(ind + '    items[%d] = (%s*)arena.alloc(sizeof(%s));' % (k, target, target))
            out.append(ind + '    fill(items[%d], arena, %d, depth + 1);' % (k, k))
        if count == 2:
            out.append(ind + '    items[0]->next = items[1];')
        out += [ind + '    %s = items[0];' % expr, ind + '}']
        return out
    return [ind + '// %s: %s left zero' % (name, t)]


def fill_fields(rec, node, prefix, ix, ind):
    out = []
    anon = None
    for b in node.get('bases', []):
        base = re.sub(r'^struct ', '', b['type']['qualType'])
        if base in records:
            used.add(base)
            out.append(ind + 'fill((%s*)p, arena, i, depth);' % base)
    for f in node.get('inner', []):
        if f['kind'] in ('CXXRecordDecl', 'RecordDecl') and not f.get('name'):
            anon = f
            continue
        if f['kind'] != 'FieldDecl':
            continue
        name = f.get('name', '')
        if not name or name == 'next' or name.startswith('Reserved'):
            continue
        expr = prefix + name
        if f.get('isBitfield'):
            out.append(ind + '%s = 1;' % expr)
            continue
        out += fill_value(rec, name, expr, desugared(f), anon, ix, ind)
    return out


# Every record reachable from a request record gets a fill function.
todo = [r for r, _, _ in requests]
bodies = {}
while todo:
    name = todo.pop()
    if name in bodies:
        continue
    used.clear()
    bodies[name] = fill_fields(name, records[name], 'p->', 'i', '    ')
    todo += [u for u in sorted(used) if u not in bodies]

w = ['// generated from the ONVIF record headers by tests/onvif/gen_filled_records.py, do not edit',
     '#include "filled_record.h"', '', '#include "onvif_impl.h"', '#include "onvif_op_table.h"', '', 'namespace {', '',
     'void set_text(char* dst, size_t size, const char* format, int i)', '{',
     '    snprintf(dst, size, format, i + 1);', '}', '']
for name in sorted(bodies):
    w.append('void fill(%s* p, FillArena& arena, int i, int depth);' % name)
w.append('')
for name in sorted(bodies):
    w.append('void fill(%s* p, FillArena& arena, int i, int depth)' % name)
    w.append('{')
    w.append('    (void)arena; (void)i; (void)depth;')
    w += bodies[name]
    w.append('}')
    w.append('')
w += ['} // namespace', '', 'int fill_request(int op, void* rec, FillArena& arena)', '{', '    switch (op) {']
for rname, svc, op in requests:
    w.append('    case ONVIF_OP_%s_%s: fill((%s*)rec, arena, 0, 0); return 1;' % (svc, op, rname))
w += ['    default: return 0;', '    }', '}', '']
open(out, 'w').write('\n'.join(w))
