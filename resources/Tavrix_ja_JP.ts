<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en">
<context>
    <name>Body</name>
    <message>
        <source>%1: %2 images of %3 x %4 pixels do not fit in the window (%5); try binning</source>
        <translation>%1: %3 x %4 ピクセルの画像 %2 枚はウィンドウに収まりません (%5)。ビニングを試してください</translation>
    </message>
    <message>
        <source>Load Stack</source>
        <translation>スタック読込</translation>
    </message>
    <message>
        <source>--</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tavrix</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Calc</source>
        <translation>演算(Cl)</translation>
    </message>
    <message>
        <source>Composite (first 3 of Target A)</source>
        <translation>合成 (対象Aの先頭3件)</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>複製(Cp)</translation>
    </message>
    <message>
        <source>Elapsed Time</source>
        <translation>経過時間</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>フィルタ</translation>
    </message>
    <message>
        <source>Grey</source>
        <translation>グレー</translation>
    </message>
    <message>
        <source>LCF A.</source>
        <translation>LCF解析</translation>
    </message>
    <message>
        <source>LCFA %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Load</source>
        <translation>読込</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Selected(A)</source>
        <translation>複数選択(A)</translation>
    </message>
    <message>
        <source>Show Img Base</source>
        <translation>画像ウィンドウ表示</translation>
    </message>
    <message>
        <source>Single(S1)</source>
        <translation>単一選択(S1)</translation>
    </message>
    <message>
        <source>Working at Line:</source>
        <translation>実行中(ライン)</translation>
    </message>
    <message>
        <source>[s]</source>
        <translation>[秒]</translation>
    </message>
    <message>
        <source>in Tab</source>
        <translation>タブ内</translation>
    </message>
</context>
<context>
    <name>CalcCtrl</name>
    <message>
        <source>Calc. Ctrl</source>
        <translation>演算制御</translation>
    </message>
    <message>
        <source>Cl[%1]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Denominator(s)</source>
        <translation>分母</translation>
    </message>
    <message>
        <source>Gen</source>
        <translation>生成</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>対数</translation>
    </message>
    <message>
        <source>Neg.</source>
        <translation>符号反転</translation>
    </message>
    <message>
        <source>Numerator(s)</source>
        <translation>分子</translation>
    </message>
    <message>
        <source>Sel. by A</source>
        <translation>Aで選択</translation>
    </message>
    <message>
        <source>Sel. by B</source>
        <translation>Bで選択</translation>
    </message>
</context>
<context>
    <name>ComparePeaksF</name>
    <message>
        <source>CPKs(%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Peaks(%1)</source>
        <translation>ピーク探索(%1)</translation>
    </message>
</context>
<context>
    <name>CompositeCtrl</name>
    <message>
        <source>B</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>BG Color</source>
        <translation>背景色</translation>
    </message>
    <message>
        <source>Composite</source>
        <translation>合成</translation>
    </message>
    <message>
        <source>G</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>GB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>RB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>RG</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Set</source>
        <translation>設定</translation>
    </message>
    <message>
        <source>Show Img</source>
        <translation>画像表示</translation>
    </message>
    <message>
        <source>W</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CompositeItem</name>
    <message>
        <source>0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Composite Item</source>
        <translation>合成項目</translation>
    </message>
    <message>
        <source>ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>RGB</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CopyCtrl</name>
    <message>
        <source>%1: Cp(%2,%3)-(%4,%5)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: CpAPk Regions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1:CpAPk[%2(%3,%4)]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Around Peaks of S1 (Region in S2)</source>
        <translation>S1のピーク周辺 (S2の領域)</translation>
    </message>
    <message>
        <source>B-&gt;T</source>
        <translation>下→上</translation>
    </message>
    <message>
        <source>Both(H First)</source>
        <translation>両方(水平優先)</translation>
    </message>
    <message>
        <source>Both(V First)</source>
        <translation>両方(垂直優先)</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>複製</translation>
    </message>
    <message>
        <source>Copy Control</source>
        <translation>複製制御</translation>
    </message>
    <message>
        <source>Gen. S2 copy w. Regions</source>
        <translation>領域付きでS2の複製を生成</translation>
    </message>
    <message>
        <source>H</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>L-&gt;R</source>
        <translation>左→右</translation>
    </message>
    <message>
        <source>R-&gt;L</source>
        <translation>右→左</translation>
    </message>
    <message>
        <source>Reference Peak</source>
        <translation>基準ピーク</translation>
    </message>
    <message>
        <source>Resize</source>
        <translation>サイズ変更</translation>
    </message>
    <message>
        <source>Save Order</source>
        <translation>保存順</translation>
    </message>
    <message>
        <source>Simple Copy (from Selected Region of S1)</source>
        <translation>単純複製 (S1の選択領域から)</translation>
    </message>
    <message>
        <source>T-&gt;B</source>
        <translation>上→下</translation>
    </message>
    <message>
        <source>V</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DataCtrl</name>
    <message>
        <source>0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>B</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Del</source>
        <translation>削除</translation>
    </message>
    <message>
        <source>Frame</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>S1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>S2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show</source>
        <translation>表示</translation>
    </message>
</context>
<context>
    <name>DataCtrls</name>
    <message>
        <source>Frame</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FilterCtrl</name>
    <message>
        <source>10</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>100</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Adaptive Threshold</source>
        <translation>適応閾値</translation>
    </message>
    <message>
        <source>ArcCosTh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Compare Peaks</source>
        <translation>ピーク比較</translation>
    </message>
    <message>
        <source>CosTh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exc. Raius</source>
        <translation>除外半径</translation>
    </message>
    <message>
        <source>Exec2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exec5</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>フィルタ</translation>
    </message>
    <message>
        <source>Find Peaks</source>
        <translation>ピーク探索</translation>
    </message>
    <message>
        <source>Matching</source>
        <translation>パタンマッチ(PM)</translation>
    </message>
    <message>
        <source>Max</source>
        <translation>最大</translation>
    </message>
    <message>
        <source>Min</source>
        <translation>最小</translation>
    </message>
    <message>
        <source>Moving Avr.</source>
        <translation>移動平均(MA)</translation>
    </message>
    <message>
        <source>Num:</source>
        <translation>数:</translation>
    </message>
    <message>
        <source>Target: A</source>
        <translation>対象: A</translation>
    </message>
    <message>
        <source>Target: S1</source>
        <translation>対象: S1</translation>
    </message>
    <message>
        <source>[pix]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>on Img</source>
        <translation>画像上</translation>
    </message>
    <message>
        <source>on Img S1</source>
        <translation>画像S1上</translation>
    </message>
</context>
<context>
    <name>FindPeaksF</name>
    <message>
        <source>%1: PKs(%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Peaks(%1)</source>
        <translation>ピーク探索(%1)</translation>
    </message>
</context>
<context>
    <name>ImgBase</name>
    <message>
        <source>Tavrix Image Base</source>
        <translation>Tavrix 画像ウィンドウ</translation>
    </message>
    <message>
        <source>Tab 1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tab 2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ImgDisp</name>
    <message>
        <source>Del</source>
        <translation>削除</translation>
    </message>
    <message>
        <source>Frame</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Grey</source>
        <translation>グレー</translation>
    </message>
    <message>
        <source>Scale Reset</source>
        <translation>スケール初期化</translation>
    </message>
    <message>
        <source>Set</source>
        <translation>設定</translation>
    </message>
</context>
<context>
    <name>ImgFile</name>
    <message>
        <source>the file claims %1 x %2 values but holds only %3 bytes</source>
        <translation>ファイルは %1 x %2 個の値があるとしていますが、%3 バイトしかありません</translation>
    </message>
</context>
<context>
    <name>LCFReference</name>
    <message>
        <source>  dE [eV]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LCFReference</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Victreen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>[%]  </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>[eV]  </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>at</source>
        <translation>位置</translation>
    </message>
    <message>
        <source>dMut</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>mut</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LcfA</name>
    <message>
        <source>LCF Analysis</source>
        <translation>LCF解析</translation>
    </message>
    <message>
        <source>Alignment</source>
        <translation>位置合わせ</translation>
    </message>
    <message>
        <source>Show Img Base</source>
        <translation>画像ウィンドウ表示</translation>
    </message>
    <message>
        <source>Row %1 holds no data set</source>
        <translation>行 %1 にデータがありません</translation>
    </message>
    <message>
        <source>Row %1: the energy &quot;%2&quot; is not a number</source>
        <translation>行 %1: エネルギー「%2」は数値ではありません</translation>
    </message>
    <message>
        <source>Row %1 is %2 x %3 pixels, row %4 is %5 x %6</source>
        <translation>行 %1 は %2 x %3 ピクセル、行 %4 は %5 x %6 ピクセルです</translation>
    </message>
    <message>
        <source>A stack needs at least two rows; the window has %1</source>
        <translation>スタックには2行以上が必要です (このウィンドウは %1 行)</translation>
    </message>
    <message>
        <source>Rows %1 and %2 have the same energy, %3 eV</source>
        <translation>行 %1 と行 %2 のエネルギーが同じです (%3 eV)</translation>
    </message>
    <message>
        <source>The stack does not fit in memory: %1</source>
        <translation>スタックがメモリに収まりません: %1</translation>
    </message>
</context>
<context>
    <name>LcfACtrl</name>
    <message>
        <source>9000</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Eng. [eV]</source>
        <translation>エネルギー [eV]</translation>
    </message>
    <message>
        <source>LCFA Ctrl</source>
        <translation>LCFA制御</translation>
    </message>
</context>
<context>
    <name>MatchingF</name>
    <message>
        <source>%1: PM</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MovingAvrF</name>
    <message>
        <source>%1: MA(%2,%3)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Start</source>
        <translation>開始</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>Stopping</source>
        <translation>停止中</translation>
    </message>
</context>
<context>
    <name>RelationDispCtrl</name>
    <message>
        <source>...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>20</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No</source>
        <translation>なし</translation>
    </message>
    <message>
        <source>Relation %1</source>
        <translation>相関 %1</translation>
    </message>
    <message>
        <source>Relation Disp Ctrl</source>
        <translation>相関表示制御</translation>
    </message>
    <message>
        <source>Relation [%1]-[%2]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sector (w :</source>
        <translation>扇形 (幅 :</translation>
    </message>
    <message>
        <source>Select Region</source>
        <translation>領域選択</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>表示</translation>
    </message>
    <message>
        <source>Show %1</source>
        <translation>%1を表示</translation>
    </message>
    <message>
        <source>Square</source>
        <translation>矩形</translation>
    </message>
    <message>
        <source>[deg])</source>
        <translation>[度])</translation>
    </message>
</context>
<context>
    <name>RelationDispCtrlOptions</name>
    <message>
        <source>0.002</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>0.01</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>10</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;br/&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;MaxV := Peak Value of Histgram&lt;/p&gt;&lt;p&gt;V : Value of Histgram at a Point&lt;/p&gt;&lt;p&gt;C := Max Color Value (Typically 255)&lt;/p&gt;&lt;p&gt;R: = &amp;quot;Color Max. Range&amp;quot;&lt;/p&gt;&lt;p&gt;Color value c at a Point is calculated as :&lt;/p&gt;&lt;p&gt;c := V / ( MaxV * R ) * C ( if c &amp;gt; C =&amp;gt; c = C )W&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;MaxV := ヒストグラムのピーク値&lt;/p&gt;&lt;p&gt;V : ある点でのヒストグラムの値&lt;/p&gt;&lt;p&gt;C := 色の最大値 (通常は 255)&lt;/p&gt;&lt;p&gt;R: = &amp;quot;色最大範囲&amp;quot;&lt;/p&gt;&lt;p&gt;ある点の色の値 c は次式で計算されます :&lt;/p&gt;&lt;p&gt;c := V / ( MaxV * R ) * C ( c &amp;gt; C のときは c = C )&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Boundary Value</source>
        <translation>境界値</translation>
    </message>
    <message>
        <source>Color Max. Range</source>
        <translation>色最大範囲</translation>
    </message>
    <message>
        <source>Frame</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Histgram</source>
        <translation>ヒストグラム</translation>
    </message>
    <message>
        <source>Kernel HW</source>
        <translation>カーネル半幅</translation>
    </message>
    <message>
        <source>ReDraw</source>
        <translation>再描画</translation>
    </message>
</context>
<context>
    <name>TDData0</name>
    <message>
        <source>an image of %1 x %2 pixels %3</source>
        <translation>%1 x %2 ピクセルの画像には%3</translation>
    </message>
    <message>
        <source>invalid image size %1 x %2</source>
        <translation>画像サイズ %1 x %2 は不正です</translation>
    </message>
    <message>
        <source>not a 2D data file</source>
        <translation>2Dデータファイルではありません</translation>
    </message>
</context>
<context>
    <name>WinSizeSet</name>
    <message>
        <source>12</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Frame</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pix</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Window Half Width</source>
        <translation>ウィンドウ半幅</translation>
    </message>
    <message>
        <source>X:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Y:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>XafsFileSelect</name>
    <message>
        <source>Clear</source>
        <translation>クリア</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>選択</translation>
    </message>
    <message>
        <source>XAFS File Select</source>
        <translation>XAFSファイル選択</translation>
    </message>
</context>
<context>
    <name>Memory</name>
    <message>
        <source>needs %1 of memory, %2 available</source>
        <translation>%1 のメモリが必要ですが、空きは %2 です</translation>
    </message>
</context>
<context>
    <name>Align</name>
    <message>
        <source>The alignment region is %1 × %2 pixels inside the image; it needs at least %3 × %3.</source>
        <translation>位置合わせの領域は画像内で %1 × %2 ピクセルです。少なくとも %3 × %3 必要です。</translation>
    </message>
    <message>
        <source>The stack holds no images.</source>
        <translation>スタックに画像がありません。</translation>
    </message>
    <message>
        <source>There is no image %1 in a stack of %2 images.</source>
        <translation>%2 枚のスタックに画像 %1 はありません。</translation>
    </message>
    <message>
        <source>The reference image %1 has no structure in the alignment region.</source>
        <translation>基準画像 %1 は位置合わせの領域に構造がありません。</translation>
    </message>
    <message>
        <source>Alignment cancelled.</source>
        <translation>位置合わせを中止しました。</translation>
    </message>
    <message>
        <source>There are %1 shifts for %2 images.</source>
        <translation>%2 枚の画像に対してシフトが %1 個あります。</translation>
    </message>
    <message>
        <source>A shift is not a number.</source>
        <translation>数値でないシフトがあります。</translation>
    </message>
    <message>
        <source>Shifting cancelled; some images are shifted and others are not.</source>
        <translation>シフトを中止しました。シフト済みの画像とそうでない画像があります。</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>%1 に書き込めません: %2</translation>
    </message>
    <message>
        <source>Cannot read %1: %2</source>
        <translation>%1 を読み込めません: %2</translation>
    </message>
    <message>
        <source>%1, line %2: expected index, energy, dx, dy</source>
        <translation>%1、%2 行目: index, energy, dx, dy が必要です</translation>
    </message>
    <message>
        <source>%1, line %2: index %3 appears twice</source>
        <translation>%1、%2 行目: index %3 が二度現れます</translation>
    </message>
    <message>
        <source>%1 holds no shifts</source>
        <translation>%1 にシフトがありません</translation>
    </message>
    <message>
        <source>%1 has no shift for image %2</source>
        <translation>%1 に画像 %2 のシフトがありません</translation>
    </message>
    <message>
        <source>The shifts are for %1 images, the stack has %2.</source>
        <translation>シフトは %1 枚分ですが、スタックは %2 枚です。</translation>
    </message>
    <message>
        <source>Image %1 is at %2 eV in the shifts, at %3 eV in the stack.</source>
        <translation>画像 %1 はシフトでは %2 eV、スタックでは %3 eV です。</translation>
    </message>
</context>
<context>
    <name>EnergyStack</name>
    <message>
        <source>cannot write %1: %2</source>
        <translation>%1 を書き込めません: %2</translation>
    </message>
    <message>
        <source>no image to write</source>
        <translation>書き込む画像がありません</translation>
    </message>
    <message>
        <source>the file cannot be created</source>
        <translation>ファイルを作成できません</translation>
    </message>
    <message>
        <source>writing failed (disk full?)</source>
        <translation>書き込みに失敗しました (ディスクが一杯?)</translation>
    </message>
</context>
<context>
    <name>StackDialog</name>
    <message>
        <source>Stack:</source>
        <translation>スタック:</translation>
    </message>
    <message>
        <source>Files...</source>
        <translation>ファイル...</translation>
    </message>
    <message>
        <source>Folder...</source>
        <translation>フォルダ...</translation>
    </message>
    <message>
        <source>Energy list:</source>
        <translation>エネルギーリスト:</translation>
    </message>
    <message>
        <source>Select...</source>
        <translation>選択...</translation>
    </message>
    <message>
        <source>Flat:</source>
        <translation>フラット:</translation>
    </message>
    <message>
        <source>Dark:</source>
        <translation>ダーク:</translation>
    </message>
    <message>
        <source>Flat index:</source>
        <translation>フラット番号:</translation>
    </message>
    <message>
        <source>HDF5 datasets (empty: found by the file&apos;s layout)</source>
        <translation>HDF5 データセット (空欄: ファイルの構成から自動検出)</translation>
    </message>
    <message>
        <source>Data:</source>
        <translation>データ:</translation>
    </message>
    <message>
        <source>Energies:</source>
        <translation>エネルギー:</translation>
    </message>
    <message>
        <source>I0 (without flat):</source>
        <translation>I0 (フラットなし):</translation>
    </message>
    <message>
        <source>none</source>
        <translation>なし</translation>
    </message>
    <message>
        <source>Binning:</source>
        <translation>ビニング:</translation>
    </message>
    <message>
        <source>Load</source>
        <translation>読込</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>閉じる</translation>
    </message>
    <message>
        <source>Load Stack</source>
        <translation>スタック読込</translation>
    </message>
    <message>
        <source>multi-page TIFF, HDF5 file, folder, list of image files, or several image files (separated by ;)</source>
        <translation>マルチページ TIFF、HDF5 ファイル、フォルダ、画像ファイルのリスト、または複数の画像ファイル (; で区切る)</translation>
    </message>
    <message>
        <source>empty: the .txt beside a TIFF, or the energies of the HDF5 file</source>
        <translation>空欄: TIFF と同名の .txt、または HDF5 ファイルのエネルギー</translation>
    </message>
    <message>
        <source>image file; empty: none, or the flat of the HDF5 file</source>
        <translation>画像ファイル; 空欄: なし、または HDF5 ファイルのフラット</translation>
    </message>
    <message>
        <source>image file; empty: none, or the dark of the HDF5 file</source>
        <translation>画像ファイル; 空欄: なし、または HDF5 ファイルのダーク</translation>
    </message>
    <message>
        <source>optional: for each flat, the image index it belongs to</source>
        <translation>省略可: 各フラットが属する画像の番号</translation>
    </message>
    <message>
        <source>Energy list</source>
        <translation>エネルギーリスト</translation>
    </message>
    <message>
        <source>Flat image</source>
        <translation>フラット画像</translation>
    </message>
    <message>
        <source>Dark image</source>
        <translation>ダーク画像</translation>
    </message>
    <message>
        <source>Flat index list</source>
        <translation>フラット番号リスト</translation>
    </message>
    <message>
        <source>Choose the stack: a multi-page TIFF, an HDF5 file, a folder, a list of image files or several image files</source>
        <translation>スタックを選んでください: マルチページ TIFF、HDF5 ファイル、フォルダ、画像ファイルのリスト、または複数の画像ファイル</translation>
    </message>
    <message>
        <source>I0 &quot;%1&quot; is not a positive number</source>
        <translation>I0「%1」は正の数ではありません</translation>
    </message>
    <message>
        <source>Loading %1</source>
        <translation>%1 を読込中</translation>
    </message>
    <message>
        <source>Not enough memory for the stack; try binning</source>
        <translation>スタックに必要なメモリが足りません。ビニングを試してください</translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation>中止しています...</translation>
    </message>
    <message>
        <source>Loading %1 was cancelled</source>
        <translation>%1 の読込を中止しました</translation>
    </message>
    <message>
        <source>Cannot load %1: %2</source>
        <translation>%1 を読み込めません: %2</translation>
    </message>
    <message>
        <source>Stack files</source>
        <translation>スタックのファイル</translation>
    </message>
    <message>
        <source>Stack folder</source>
        <translation>スタックのフォルダ</translation>
    </message>
</context>
<context>
    <name>AlignPanel</name>
    <message>
        <source>Alignment</source>
        <translation>位置合わせ</translation>
    </message>
    <message>
        <source>Reference image</source>
        <translation>基準画像</translation>
    </message>
    <message>
        <source>most contrast</source>
        <translation>最大コントラスト</translation>
    </message>
    <message>
        <source>Chained (each image to its neighbour)</source>
        <translation>連鎖 (各画像を隣の画像に)</translation>
    </message>
    <message>
        <source>Align</source>
        <translation>位置合わせ実行</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>Apply to Stack</source>
        <translation>スタックに適用</translation>
    </message>
    <message>
        <source>Save CSV...</source>
        <translation>CSV 保存...</translation>
    </message>
    <message>
        <source>Load CSV...</source>
        <translation>CSV 読込...</translation>
    </message>
    <message>
        <source>dx</source>
        <translation>dx</translation>
    </message>
    <message>
        <source>dy</source>
        <translation>dy</translation>
    </message>
    <message>
        <source>marked</source>
        <translation>要確認</translation>
    </message>
    <message>
        <source>Energy [eV]</source>
        <translation>エネルギー [eV]</translation>
    </message>
    <message>
        <source>Shift [pixel]</source>
        <translation>シフト [ピクセル]</translation>
    </message>
    <message>
        <source>Image</source>
        <translation>画像</translation>
    </message>
    <message>
        <source>Mark</source>
        <translation>印</translation>
    </message>
    <message>
        <source>Region: the whole image</source>
        <translation>領域: 画像全体</translation>
    </message>
    <message>
        <source>Region: (%1, %2) %3 × %4 on image %5</source>
        <translation>領域: 画像 %5 上の (%1, %2) %3 × %4</translation>
    </message>
    <message>
        <source>Aligning %1 images...</source>
        <translation>%1 枚の画像を位置合わせ中...</translation>
    </message>
    <message>
        <source>The shifts do not fit the rows: %1</source>
        <translation>シフトが行と合いません: %1</translation>
    </message>
    <message>
        <source>Shift the %1 images of the stack by the shifts in the table? Pixels that move in from outside become invalid.</source>
        <translation>スタックの %1 枚の画像を表のシフトで移動しますか? 外側から入るピクセルは無効になります。</translation>
    </message>
    <message>
        <source>Shifting %1 images...</source>
        <translation>%1 枚の画像をシフト中...</translation>
    </message>
    <message>
        <source>Aligned to image %1 in the region (%2, %3) %4 × %5. Without structure: %6; far from their neighbours: %7.</source>
        <translation>画像 %1 に領域 (%2, %3) %4 × %5 で位置合わせしました。構造なし: %6、隣から大きく外れたもの: %7。</translation>
    </message>
    <message>
        <source>The stack is shifted. Aligning it again should now find shifts near 0.</source>
        <translation>スタックをシフトしました。もう一度位置合わせすると、シフトはほぼ 0 になるはずです。</translation>
    </message>
    <message>
        <source>reference</source>
        <translation>基準</translation>
    </message>
    <message>
        <source>no structure</source>
        <translation>構造なし</translation>
    </message>
    <message>
        <source>outlier</source>
        <translation>外れ値</translation>
    </message>
    <message>
        <source>edited</source>
        <translation>手入力</translation>
    </message>
    <message>
        <source>Image %1: "%2" is not a shift in pixels.</source>
        <translation>画像 %1: "%2" はピクセル単位のシフトではありません。</translation>
    </message>
    <message>
        <source>Image %1 shifted by hand to (%2, %3).</source>
        <translation>画像 %1 のシフトを手で (%2, %3) にしました。</translation>
    </message>
    <message>
        <source>Save Shifts</source>
        <translation>シフトの保存</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>CSV ファイル (*.csv)</translation>
    </message>
    <message>
        <source>Shifts saved to %1.</source>
        <translation>シフトを %1 に保存しました。</translation>
    </message>
    <message>
        <source>Load Shifts</source>
        <translation>シフトの読込</translation>
    </message>
    <message>
        <source>Shifts loaded from %1; "Apply to Stack" shifts the images.</source>
        <translation>シフトを %1 から読み込みました。「スタックに適用」で画像をシフトします。</translation>
    </message>
</context>
</TS>
