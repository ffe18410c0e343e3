<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>BasePage</name>
    <message>
        <location filename="../wizard/basepage.cpp" line="51"/>
        <source>Manual mode</source>
        <translation>手動モード</translation>
    </message>
</context>
<context>
    <name>ChoiceDevicePage</name>
    <message>
        <location filename="../wizard/choicedevicepage.ui" line="14"/>
        <source>WizardPage</source>
        <translation>ウィザードページ</translation>
    </message>
    <message>
        <location filename="../wizard/choicedevicepage.ui" line="22"/>
        <source>You should choose device</source>
        <translation>デバイスを選択してください</translation>
    </message>
    <message>
        <location filename="../wizard/choicedevicepage.cpp" line="49"/>
        <source> (SN: %1)</source>
        <translation>（シリアル番号: %1）</translation>
    </message>
    <message>
        <location filename="../wizard/choicedevicepage.cpp" line="50"/>
        <source> (%1)</source>
        <translation>（%1）</translation>
    </message>
</context>
<context>
    <name>DeviceAccess</name>
    <message>
        <location filename="../core/deviceaccess.cpp" line="44"/>
        <source>The device is connected, but the system does not allow this user to open it (permission denied).
Install the udev rules file 60-fermlink.rules (the package installs it), then unplug the device and plug it in again.</source>
        <translation>デバイスは接続されていますが、システムがこのユーザーにデバイスを開くことを許可していません（アクセスが拒否されました）。
udev ルールファイル 60-fermlink.rules をインストールしてから（パッケージに含まれています）、デバイスを一度抜いて差し直してください。</translation>
    </message>
    <message>
        <location filename="../core/deviceaccess.cpp" line="52"/>
        <source>Serial port %1 is there, but the system does not allow this user to open it (permission denied).
Add the user to the &quot;dialout&quot; group (sudo usermod -aG dialout $USER) and log in again, or install the udev rules file 60-fermlink.rules.</source>
        <translation>シリアルポート %1 はありますが、システムがこのユーザーにポートを開くことを許可していません（アクセスが拒否されました）。
ユーザーを &quot;dialout&quot; グループに追加して（sudo usermod -aG dialout $USER）ログインし直すか、udev ルールファイル 60-fermlink.rules をインストールしてください。</translation>
    </message>
</context>
<context>
    <name>Downloader</name>
    <message>
        <location filename="../core/downloader.cpp" line="140"/>
        <source>The download was cancelled.</source>
        <translation>ダウンロードは中止されました。</translation>
    </message>
    <message>
        <location filename="../core/downloader.cpp" line="151"/>
        <source>The download link is not an http or https address.</source>
        <translation>ダウンロードリンクが http または https のアドレスではありません。</translation>
    </message>
    <message>
        <location filename="../core/downloader.cpp" line="155"/>
        <source>The service answered over https, but its download link is not https: the image is not fetched unprotected.</source>
        <translation>サービスは https で応答しましたが、ダウンロードリンクが https ではありません。保護されていない接続ではファームウェアファイルを取得しません。</translation>
    </message>
    <message>
        <location filename="../core/downloader.cpp" line="215"/>
        <source>The server announced %1 bytes, more than the %2 bytes allowed.</source>
        <translation>サーバーが通知したサイズは %1 バイトで、許容される %2 バイトを超えています。</translation>
    </message>
    <message>
        <location filename="../core/downloader.cpp" line="241"/>
        <source>The server&apos;s answer is larger than the %1 bytes allowed.</source>
        <translation>サーバーの応答が、許容される %1 バイトを超えています。</translation>
    </message>
    <message>
        <location filename="../core/downloader.cpp" line="270"/>
        <source>The server did not answer within %1 s (time limit for the connection and the first bytes).</source>
        <translation>サーバーが %1 秒以内に応答しませんでした（接続と最初のデータの制限時間）。</translation>
    </message>
    <message>
        <location filename="../core/downloader.cpp" line="274"/>
        <source>The transfer stalled: no data for %1 s (stall limit).</source>
        <translation>転送が止まりました: %1 秒間データがありません（停止の制限時間）。</translation>
    </message>
    <message>
        <location filename="../core/downloader.cpp" line="277"/>
        <source>The transfer was too slow: less than %1 bytes per second on average (overall time limit).</source>
        <translation>転送が遅すぎます: 平均で毎秒 %1 バイト未満です（全体の制限時間）。</translation>
    </message>
    <message>
        <location filename="../core/downloader.cpp" line="332"/>
        <source>The server redirected from https to http; the redirect was not followed.</source>
        <translation>サーバーが https から http へリダイレクトしました。このリダイレクトには従いませんでした。</translation>
    </message>
    <message>
        <location filename="../core/downloader.cpp" line="334"/>
        <source>The server redirected more than %1 times.</source>
        <translation>サーバーのリダイレクトが %1 回を超えました。</translation>
    </message>
    <message>
        <location filename="../core/downloader.cpp" line="337"/>
        <source>TLS error: %1</source>
        <translation>TLS エラー: %1</translation>
    </message>
    <message>
        <location filename="../core/downloader.cpp" line="367"/>
        <source>Server does not have firmware file.</source>
        <translation>サーバーにファームウェアファイルがありません。</translation>
    </message>
</context>
<context>
    <name>FwFilePage</name>
    <message>
        <location filename="../wizard/fwfilepage.ui" line="7"/>
        <source>WizardPage</source>
        <translation>ウィザードページ</translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.ui" line="13"/>
        <source>Device name:</source>
        <translation>デバイス名:</translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.ui" line="15"/>
        <source>Device serial number:</source>
        <translation>シリアル番号:</translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.ui" line="17"/>
        <source>Device revision:</source>
        <translation>リビジョン:</translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.ui" line="19"/>
        <source>Device firmware:</source>
        <translation>デバイスのファームウェア:</translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.ui" line="21"/>
        <source>Latest available firmware:</source>
        <translation>入手可能な最新ファームウェア:</translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.ui" line="34"/>
        <source>Update from the Internet</source>
        <translation>インターネットから更新</translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.ui" line="37"/>
        <source>Update from the local file</source>
        <translation>ローカルファイルから更新</translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.ui" line="40"/>
        <source>Some info text</source>
        <translation>情報</translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.ui" line="59"/>
        <location filename="../wizard/fwfilepage.cpp" line="95"/>
        <location filename="../wizard/fwfilepage.cpp" line="400"/>
        <source>More info</source>
        <translation>詳細情報</translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.cpp" line="108"/>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.cpp" line="131"/>
        <location filename="../wizard/fwfilepage.cpp" line="363"/>
        <source>Choose file</source>
        <translation>ファイルを選択</translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.cpp" line="133"/>
        <location filename="../wizard/fwfilepage.cpp" line="324"/>
        <source>Please wait. Trying to get last update from the Internet.</source>
        <translation>お待ちください。インターネットから最新のファームウェアを確認しています。</translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.cpp" line="217"/>
        <source>Can not set device in boot mode.</source>
        <translation>デバイスをブートローダーモードにできません。</translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.cpp" line="224"/>
        <source>You should power on your analyzer and click %1.</source>
        <translation>アナライザーの電源を入れて、%1 をクリックしてください。</translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.cpp" line="260"/>
        <location filename="../wizard/fwfilepage.cpp" line="261"/>
        <source>unknown</source>
        <translation>不明</translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.cpp" line="300"/>
        <source>You should choose firmware file or download latest.</source>
        <translation>ファームウェアファイルを選択するか、最新版をダウンロードしてください。</translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.cpp" line="314"/>
        <location filename="../wizard/fwfilepage.cpp" line="482"/>
        <source>The latest version of firmware is available.
Click Next for downloading and updating firmware.</source>
        <translation>最新バージョンのファームウェアが入手可能です。
［次へ］をクリックすると、ダウンロードして更新します。</translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.cpp" line="317"/>
        <source>Click Next for downloading and updating firmware.</source>
        <translation>［次へ］をクリックすると、ダウンロードして更新します。</translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.cpp" line="327"/>
        <source>Can&apos;t find latest firmware.
You should choose it manually.</source>
        <translation>最新のファームウェアが見つかりません。
ファームウェアファイルを手動で選択してください。</translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.cpp" line="349"/>
        <source>Open firmware file</source>
        <translation>ファームウェアファイルを開く</translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.cpp" line="457"/>
        <source>Network error: </source>
        <translation>ネットワークエラー: </translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.cpp" line="465"/>
        <source>The latest version of firmware was not found.
More info: </source>
        <translation>最新バージョンのファームウェアが見つかりませんでした。
詳細情報: </translation>
    </message>
    <message>
        <location filename="../wizard/fwfilepage.cpp" line="476"/>
        <source>You have the latest version of firmware.</source>
        <translation>ファームウェアは最新バージョンです。</translation>
    </message>
    <message>
        <location filename="../core/firmwareimage.cpp" line="41"/>
        <source>Firmware file can not open</source>
        <translation>ファームウェアファイルを開けません</translation>
    </message>
    <message>
        <location filename="../core/firmwareimage.cpp" line="42"/>
        <source>Firmware file is too short.</source>
        <translation>ファームウェアファイルが短すぎます。</translation>
    </message>
    <message>
        <location filename="../core/firmwareimage.cpp" line="43"/>
        <source>Firmware file has wrong format</source>
        <translation>ファームウェアファイルの形式が正しくありません</translation>
    </message>
    <message>
        <location filename="../core/firmwareimage.cpp" line="44"/>
        <source>Firmware file has wrong length.</source>
        <translation>ファームウェアファイルの長さが正しくありません。</translation>
    </message>
    <message>
        <location filename="../core/firmwareimage.cpp" line="45"/>
        <source>Firmware file has wrong CRC.</source>
        <translation>ファームウェアファイルの CRC が正しくありません。</translation>
    </message>
</context>
<context>
    <name>HidFirmwareUpdater</name>
    <message>
        <location filename="../updater/hidreportlink.cpp" line="25"/>
        <source>Can&apos;t open HID device.</source>
        <translation>HID デバイスを開けません。</translation>
    </message>
    <message>
        <location filename="../updater/hidfirmwareupdater.cpp" line="216"/>
        <source>The second part of the firmware image does not follow the first.</source>
        <translation>ファームウェアファイルの後半が前半と連続していません。</translation>
    </message>
    <message>
        <location filename="../engine/updatesession.cpp" line="21"/>
        <location filename="../engine/updateworker.cpp" line="168"/>
        <location filename="../updater/hidreportlink.cpp" line="21"/>
        <source>Update was stopped manually.</source>
        <translation>更新はユーザーによって中止されました。</translation>
    </message>
    <message>
        <location filename="../updater/hidreportlink.cpp" line="23"/>
        <source>Bootloader has returned BL_CMD_ERROR.</source>
        <translation>ブートローダーがエラー (BL_CMD_ERROR) を返しました。</translation>
    </message>
    <message>
        <location filename="../updater/hidreportlink.cpp" line="24"/>
        <source>Firmware size = 0.</source>
        <translation>ファームウェアのサイズが 0 です。</translation>
    </message>
    <message>
        <location filename="../updater/hidreportlink.cpp" line="27"/>
        <source>Bootloader has not answered.</source>
        <translation>ブートローダーから応答がありません。</translation>
    </message>
    <message>
        <location filename="../updater/hidreportlink.cpp" line="28"/>
        <source>The firmware image ended before all of it was written.</source>
        <translation>ファームウェアファイルがすべて書き込まれる前に終わっています。</translation>
    </message>
    <message>
        <location filename="../updater/hidbootloaderchoice.cpp" line="9"/>
        <source>The device that started its bootloader reports the serial number %1, not %2. Disconnect the other devices and try again.</source>
        <translation>ブートローダーを起動したデバイスのシリアル番号は %2 ではなく %1 です。他のデバイスを取り外してから、もう一度お試しください。</translation>
    </message>
    <message>
        <location filename="../updater/hidbootloaderchoice.cpp" line="12"/>
        <source>Several devices started their bootloader at the same time, so the device to update cannot be told apart. Disconnect the other devices and try again.</source>
        <translation>複数のデバイスが同時にブートローダーを起動したため、更新するデバイスを特定できません。他のデバイスを取り外してから、もう一度お試しください。</translation>
    </message>
    <message>
        <location filename="../updater/hidbootloaderchoice.cpp" line="16"/>
        <source>More than one device in bootloader mode reports the serial number %1. Disconnect the other devices and try again.</source>
        <translation>ブートローダーモードのデバイスのうち、複数がシリアル番号 %1 を報告しています。他のデバイスを取り外してから、もう一度お試しください。</translation>
    </message>
    <message>
        <location filename="../updater/hidbootloaderchoice.cpp" line="20"/>
        <source>More than one device in bootloader mode reports no serial number. Disconnect the other devices and try again.</source>
        <translation>ブートローダーモードのデバイスのうち、複数がシリアル番号を報告していません。他のデバイスを取り外してから、もう一度お試しください。</translation>
    </message>
</context>
<context>
    <name>IntroPage</name>
    <message>
        <location filename="../wizard/intropage.ui" line="19"/>
        <source>Introduction</source>
        <translation>はじめに</translation>
    </message>
    <message>
        <location filename="../wizard/intropage.ui" line="32"/>
        <source>This wizard will help you update firmware of your Antenna &amp; Cable Analyzer or transceiver interface.

Please power on your device and connect to USB.</source>
        <translation>このウィザードでは、アンテナ・ケーブルアナライザーまたはトランシーバーインターフェースのファームウェアを更新します。

デバイスの電源を入れ、USB で接続してください。</translation>
    </message>
    <message>
        <location filename="../wizard/intropage.ui" line="60"/>
        <source>If you want to update firmware on NX-40.VORN please use &quot;Manual mode&quot; button to choose serial port.</source>
        <translation>NX-40.VORN のファームウェアを更新する場合は、［手動モード］ボタンでシリアルポートを選択してください。</translation>
    </message>
</context>
<context>
    <name>NX260FirmwareUpdater</name>
    <message>
        <location filename="../updater/nx260firmwareupdater.cpp" line="92"/>
        <source>Can not erase flash memory.
You should reconnect your analyzer,
restart %1 and update firmware.</source>
        <translation>フラッシュメモリを消去できません。
アナライザーを接続し直し、
%1 を再起動してからファームウェアを更新してください。</translation>
    </message>
    <message>
        <location filename="../updater/nx260firmwareupdater.cpp" line="96"/>
        <source>Can not write data to flash memory.
You should reconnect your analyzer,
restart %1 and update firmware.</source>
        <translation>フラッシュメモリにデータを書き込めません。
アナライザーを接続し直し、
%1 を再起動してからファームウェアを更新してください。</translation>
    </message>
    <message>
        <location filename="../updater/nx260firmwareupdater.cpp" line="100"/>
        <source>Firmware file has wrong length.
Try to choose another file.</source>
        <translation>ファームウェアファイルの長さが正しくありません。
別のファイルを選択してください。</translation>
    </message>
    <message>
        <location filename="../updater/nx260firmwareupdater.cpp" line="102"/>
        <source>Firmware has incorrect CRC.
Try to choose another file.</source>
        <translation>ファームウェアの CRC が正しくありません。
別のファイルを選択してください。</translation>
    </message>
    <message>
        <location filename="../updater/nx260firmwareupdater.cpp" line="104"/>
        <source>Serial flash has incorrect CRC.
Try to choose another file.</source>
        <translation>シリアルフラッシュの CRC が正しくありません。
別のファイルを選択してください。</translation>
    </message>
    <message>
        <location filename="../updater/nx260firmwareupdater.cpp" line="106"/>
        <source>Timeout in the device.
You should reconnect your analyzer,
restart %1 and update firmware.</source>
        <translation>デバイス内でタイムアウトしました。
アナライザーを接続し直し、
%1 を再起動してからファームウェアを更新してください。</translation>
    </message>
    <message>
        <location filename="../updater/nx260firmwareupdater.cpp" line="110"/>
        <source>Firmware file has wrong format.
Try to choose another file.</source>
        <translation>ファームウェアファイルの形式が正しくありません。
別のファイルを選択してください。</translation>
    </message>
    <message>
        <location filename="../updater/nx260firmwareupdater.cpp" line="112"/>
        <source>Timeout.
You should restart %1 and update firmware.</source>
        <translation>タイムアウトしました。
%1 を再起動してからファームウェアを更新してください。</translation>
    </message>
    <message>
        <location filename="../updater/nx260firmwareupdater.cpp" line="115"/>
        <source>Can not open serial port.
You should close application which uses this port.</source>
        <translation>シリアルポートを開けません。
このポートを使用しているアプリケーションを終了してください。</translation>
    </message>
    <message>
        <location filename="../updater/nx260firmwareupdater.cpp" line="117"/>
        <source>Can not write data to serial port.
You should restart %1 and update firmware.</source>
        <translation>シリアルポートにデータを書き込めません。
%1 を再起動してからファームウェアを更新してください。</translation>
    </message>
    <message>
        <location filename="../updater/nx260firmwareupdater.cpp" line="120"/>
        <source>Can not read data from serial port.
You should restart %1 and update firmware.</source>
        <translation>シリアルポートからデータを読み取れません。
%1 を再起動してからファームウェアを更新してください。</translation>
    </message>
    <message>
        <location filename="../updater/nx260firmwareupdater.cpp" line="200"/>
        <source>Firmware size = 0.</source>
        <translation>ファームウェアのサイズが 0 です。</translation>
    </message>
    <message>
        <location filename="../updater/nx260firmwareupdater.cpp" line="229"/>
        <source>Update was stopped manually.</source>
        <translation>更新はユーザーによって中止されました。</translation>
    </message>
    <message>
        <location filename="../updater/nx260firmwareupdater.cpp" line="242"/>
        <source>Unexpected answer from the device.
You should restart %1 and update firmware.</source>
        <translation>デバイスから予期しない応答がありました。
%1 を再起動してからファームウェアを更新してください。</translation>
    </message>
</context>
<context>
    <name>NX40VORNFirmwareUpdater</name>
    <message>
        <location filename="../updater/nx40vornfirmwareupdater.cpp" line="340"/>
        <source>Can not open serial port %1.</source>
        <translation>シリアルポート %1 を開けません。</translation>
    </message>
    <message>
        <location filename="../updater/nx40vornfirmwareupdater.cpp" line="242"/>
        <source>The device did not acknowledge the firmware data.</source>
        <translation>デバイスがファームウェアデータの受信を確認しませんでした。</translation>
    </message>
    <message>
        <location filename="../updater/nx40vornfirmwareupdater.cpp" line="229"/>
        <source>Update was stopped manually.</source>
        <translation>更新はユーザーによって中止されました。</translation>
    </message>
    <message>
        <location filename="../updater/nx40vornfirmwareupdater.cpp" line="235"/>
        <source>The device refused the firmware data.</source>
        <translation>デバイスがファームウェアデータを拒否しました。</translation>
    </message>
    <message>
        <location filename="../updater/nx40vornfirmwareupdater.cpp" line="322"/>
        <source>The device refused to start the new firmware.</source>
        <translation>デバイスが新しいファームウェアの起動を拒否しました。</translation>
    </message>
    <message>
        <location filename="../updater/nx40vornfirmwareupdater.cpp" line="326"/>
        <source>The device did not confirm the start of the new firmware.</source>
        <translation>デバイスが新しいファームウェアの起動を確認しませんでした。</translation>
    </message>
</context>
<context>
    <name>ProgressPage</name>
    <message>
        <location filename="../wizard/progresspage.ui" line="7"/>
        <source>WizardPage</source>
        <translation>ウィザードページ</translation>
    </message>
    <message>
        <location filename="../wizard/progresspage.ui" line="12"/>
        <source>Wait...</source>
        <translation>お待ちください...</translation>
    </message>
    <message>
        <location filename="../wizard/progresspage.cpp" line="49"/>
        <source>Restart</source>
        <translation>やり直す</translation>
    </message>
    <message>
        <location filename="../wizard/progresspage.cpp" line="174"/>
        <source>The firmware could not be downloaded.</source>
        <translation>ファームウェアをダウンロードできませんでした。</translation>
    </message>
    <message>
        <location filename="../wizard/progresspage.cpp" line="217"/>
        <source>Stop updating</source>
        <translation>更新の中止</translation>
    </message>
    <message>
        <location filename="../wizard/progresspage.cpp" line="218"/>
        <source>The firmware is being written. Stop now?

The device stays in its bootloader with its old firmware incomplete. A new update completes it.</source>
        <translation>ファームウェアを書き込んでいます。今すぐ中止しますか？

デバイスはブートローダーのままとなり、以前のファームウェアは不完全な状態になります。もう一度更新すると完了します。</translation>
    </message>
    <message>
        <location filename="../wizard/progresspage.cpp" line="126"/>
        <source>Downloading firmware (%1 of %2 bytes)</source>
        <translation>ファームウェアをダウンロードしています（%2 バイト中 %1 バイト）</translation>
    </message>
    <message>
        <location filename="../wizard/progresspage.cpp" line="150"/>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <location filename="../wizard/progresspage.cpp" line="117"/>
        <source>Your </source>
        <translation>お使いの </translation>
    </message>
    <message>
        <location filename="../wizard/progresspage.cpp" line="118"/>
        <source> is updating firmware. Wait...</source>
        <translation> のファームウェアを更新しています。お待ちください...</translation>
    </message>
    <message>
        <location filename="../wizard/progresspage.cpp" line="159"/>
        <source>Updating firmware is complete.</source>
        <translation>ファームウェアの更新が完了しました。</translation>
    </message>
    <message>
        <location filename="../wizard/progresspage.cpp" line="178"/>
        <source> can not update firmware.
</source>
        <translation> はファームウェアを更新できません。
</translation>
    </message>
    <message>
        <location filename="../wizard/progresspage.cpp" line="179"/>
        <source>Error: </source>
        <translation>エラー: </translation>
    </message>
    <message>
        <location filename="../core/firmwareimage.cpp" line="55"/>
        <source>Firmware file can not open</source>
        <translation>ファームウェアファイルを開けません</translation>
    </message>
    <message>
        <location filename="../core/firmwareimage.cpp" line="56"/>
        <source>Firmware file is too short.</source>
        <translation>ファームウェアファイルが短すぎます。</translation>
    </message>
    <message>
        <location filename="../core/firmwareimage.cpp" line="57"/>
        <source>Firmware file has wrong format</source>
        <translation>ファームウェアファイルの形式が正しくありません</translation>
    </message>
    <message>
        <location filename="../core/firmwareimage.cpp" line="58"/>
        <source>Firmware file has wrong length.</source>
        <translation>ファームウェアファイルの長さが正しくありません。</translation>
    </message>
    <message>
        <location filename="../core/firmwareimage.cpp" line="59"/>
        <source>Firmware file has wrong CRC.</source>
        <translation>ファームウェアファイルの CRC が正しくありません。</translation>
    </message>
</context>
<context>
    <name>SerialBoxDialog</name>
    <message>
        <location filename="../wizard/serialboxdialog.ui" line="14"/>
        <source>Dialog</source>
        <translation>ダイアログ</translation>
    </message>
    <message>
        <location filename="../wizard/serialboxdialog.ui" line="22"/>
        <source>You should choose serial port</source>
        <translation>シリアルポートを選択してください</translation>
    </message>
    <message>
        <location filename="../wizard/serialboxdialog.ui" line="38"/>
        <source>Device type:</source>
        <translation>デバイスの種類:</translation>
    </message>
    <message>
        <location filename="../wizard/serialboxdialog.ui" line="82"/>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <location filename="../wizard/serialboxdialog.cpp" line="105"/>
        <source>Choose serial port</source>
        <translation>シリアルポートを選択</translation>
    </message>
</context>
<context>
    <name>UpdateSession</name>
    <message>
        <location filename="../core/firmwareimage.cpp" line="48"/>
        <source>Firmware file can not open</source>
        <translation>ファームウェアファイルを開けません</translation>
    </message>
    <message>
        <location filename="../core/firmwareimage.cpp" line="49"/>
        <source>Firmware file is too short.</source>
        <translation>ファームウェアファイルが短すぎます。</translation>
    </message>
    <message>
        <location filename="../core/firmwareimage.cpp" line="50"/>
        <source>Firmware file has wrong format</source>
        <translation>ファームウェアファイルの形式が正しくありません</translation>
    </message>
    <message>
        <location filename="../core/firmwareimage.cpp" line="51"/>
        <source>Firmware file has wrong length.</source>
        <translation>ファームウェアファイルの長さが正しくありません。</translation>
    </message>
    <message>
        <location filename="../core/firmwareimage.cpp" line="52"/>
        <source>Firmware file has wrong CRC.</source>
        <translation>ファームウェアファイルの CRC が正しくありません。</translation>
    </message>
    <message>
        <location filename="../engine/updatesession.cpp" line="293"/>
        <source>No device was chosen.</source>
        <translation>デバイスが選択されていません。</translation>
    </message>
    <message>
        <location filename="../engine/updatesession.cpp" line="343"/>
        <source>Can not set device in boot mode.</source>
        <translation>デバイスをブートローダーモードにできません。</translation>
    </message>
    <message>
        <location filename="../engine/updatesession.cpp" line="439"/>
        <location filename="../engine/updatesession.cpp" line="501"/>
        <source>The firmware service is busy with another request.</source>
        <translation>ファームウェアサービスは別の要求を処理中です。</translation>
    </message>
    <message>
        <location filename="../engine/updatesession.cpp" line="452"/>
        <source>Network error: </source>
        <translation>ネットワークエラー: </translation>
    </message>
    <message>
        <location filename="../engine/updatesession.cpp" line="456"/>
        <source>The latest version of firmware was not found.</source>
        <translation>最新バージョンのファームウェアが見つかりませんでした。</translation>
    </message>
    <message>
        <location filename="../engine/updatesession.cpp" line="473"/>
        <source>No firmware image was chosen.</source>
        <translation>ファームウェアファイルが選択されていません。</translation>
    </message>
    <message>
        <location filename="../engine/updatesession.cpp" line="483"/>
        <source>Can not open firmware file.</source>
        <translation>ファームウェアファイルを開けません。</translation>
    </message>
    <message>
        <location filename="../engine/updatesession.cpp" line="488"/>
        <source>Can not read firmware file.</source>
        <translation>ファームウェアファイルを読み込めません。</translation>
    </message>
    <message>
        <location filename="../engine/updatesession.cpp" line="569"/>
        <source>The firmware does not match the type of device</source>
        <translation>このファームウェアはデバイスの機種に適合しません</translation>
    </message>
</context>
</TS>
