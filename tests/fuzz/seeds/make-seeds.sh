#!/bin/sh
# Makes the seeds of the fuzz entries that have no fixture elsewhere: FTP
# listings and replies, trash info and mount tables, mark lists and item ID
# lists (small texts and byte strings, explained below), and a thumbnail of
# the cache entry's picture written by ImageMagick with the cache's text
# chunks. The results are committed beside this script.
set -eu
cd "$(dirname "$0")"
mkdir -p listing reply trashmount marklist itemid thumbcache

crlf() { sed 's/$/\r/'; }

# One listing per layout family, CR LF ended as servers send them.
crlf >listing/unix.txt <<'END'
total 12
-rw-r--r-- 1 root root 5000000000 Dec 16 22:03 big.iso
lrwxrwxrwx 1 root root          7 Dec 16 22:03 bin -> usr/bin
drwxr-xr-x 2 root root       4096 Feb  1  2024 src
crw-rw-rw- 1 root root 1, 3 Dec 16 20:44 null
-rw-r--r-- 1 root root 4.7G Dec 16 22:03 huge.iso
-rw-r--r--   1 owner    group        1234 16. Mär 2002 datei
-rw-r--r-- 1 owner group 1234 2002/16/09 18:54 file
d [R----F--] supervisor            512       Jan 16 18:53    login
-------r--         326  1391972  1392298 Nov 22  1995 MegaPhone.sit
END
crlf >listing/dos.txt <<'END'
09-16-02  06:54PM       <DIR>          pub
09-16-2002  12:05AM            1,234,567 night.txt
2002-09-16  18:54                 42 iso.txt
     0           DIR   12-12-97   11:54  AUTHTEST
0 09-16-02 18:54 subdir <DIR>
END
crlf >listing/eplf.txt <<'END'
+i8388621.48594,m825718503,r,s280,	djb.html
+i8388621.50690,m824255907,/,	514
+up644,s5,	perm.txt
END
crlf >listing/vms.txt <<'END'
Directory DISK$USER:[GROUP.OWNER]

SUB.DIR;1      1/3        16-SEP-2002 18:54:00 [GROUP,OWNER]    (RWE,RWE,RE,RE)
FILE.TXT;3     4/8        16-SEP-2002 18:54:00 [GROUP,OWNER]    (RWED,RWED,RE,)
DATA.DAT;12 [SYSTEM] 10 16-SEP-2002 (RWED,RWED,,)

Total of 3 files.
END
crlf >listing/mvs.txt <<'END'
Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname
WYOSPT 3420   2003/03/12  1  200  FB      80  8000  PS  MSGS
ACQ001 3390   2006/02/07  1   15  FB      80 27920  PO  ADV.CLIST
SMS001 3390 VSAM SOME.VSAM.DATA
MEMBER1   01.01 2002/09/12 2002/09/16 18:54    33    33     0 USER01
123 :CAT:$USER.FILE.NAME 1A0 1A0 5 FILE ANY 12
END
crlf >listing/other.txt <<'END'
100644 1 0 1234 1031254200 name.txt
040755 2 0 4096 1031254200 folder
1234 Sep 16, 2002 18:54 name.txt
ftpuser 1234 09-16-2002 18:54 rw- archive/
readme.txt 1234 16.09.2002 Mo. 18:54
END

# Replies: a logon, a multi-line FEAT and one with indented lines, and a
# block with a NUL in it.
crlf >reply/logon.txt <<'END'
220 Harbour FTP ready
331 Password required
230 Logged in
257 "/home/ann" is the current directory
227 Entering Passive Mode (127,0,0,1,195,80)
229 Entering Extended Passive Mode (|||50000|)
END
crlf >reply/multiline.txt <<'END'
211-Features:
 MDTM
 REST STREAM
 SIZE
 UTF8
211 End
220-Welcome
220-to the harbour
220 ready
150-Opening
226 done
END
printf '200 OK\r\n200-first\r\n\000 after the NUL\r\n' >reply/nul.txt

# A trash info file and a mount table (fstab layout with octal escapes).
cat >trashmount/info.trashinfo <<'END'
[Trash Info]
Path=/home/ann/caf%C3%A9%20notes.txt
DeletionDate=2024-02-01T09:07:00
END
cat >trashmount/mounts.txt <<'END'
/dev/sda1 / ext4 rw,relatime 0 0
proc /proc proc rw,nosuid,nodev,noexec 0 0
/dev/sdb1 /media/ann/USB\040STICK vfat rw 0 0
//server/share /mnt/share cifs rw 0 0
tmpfs /run tmpfs rw 0 0
END

# A mark list as the program saves one.
printf '[Tag]\r\nCount=4\r\n1=/home/ann/a.txt\r\n2=/srv/b c\r\n3=/x\r\n4=/y/z\r\n' >marklist/tags.ini

# Item ID lists: items of u16 count, u16 kind (0x31 folder, 0x32 file,
# 0x1F virtual folder, 0x2F volume, 0x35 trash entry), u32 size, DOS date
# and time, attributes, u64 size, u64 modification FILETIME, u32 mode, then
# NUL-ended UTF-8 texts; a zero count ends the list.
python3 - <<'END'
import struct

def item(kind, texts, size=1234, attrs=0x20, mode=0o100644):
    body = struct.pack('<HIHHHQQI', kind, size, 0x5821, 0x6000, attrs, size, 133000000000000000, mode)
    body += b''.join(t.encode() + b'\0' for t in texts)
    return struct.pack('<H', len(body) + 2) + body

lists = {
    'file.bin': item(0x1F, ['2']) + item(0x31, ['home'], 0, 0x10, 0o40755) + item(0x32, ['notes.txt']),
    'volume.bin': item(0x1F, ['1']) + item(0x2F, ['USB', '/media/ann/USB']),
    'trash.bin': item(0x1F, ['4']) + item(0x35, ['a.txt', 'a.txt', '/home/ann/a.txt', '2024-02-01T09:07:00']),
}
for name, data in lists.items():
    with open('itemid/' + name, 'wb') as f:
        f.write(data + b'\0\0')
END

# The cache entry's thumbnail of /fuzz/picture.png, with its stamp.
convert -size 16x12 xc:teal -define png:exclude-chunks=date,time \
  -set Thumb::URI file:///fuzz/picture.png -set Thumb::MTime 1000000000 -set Thumb::Size 4096 \
  -set Thumb::Image::Width 640 -set Thumb::Image::Height 480 thumbcache/large.png
