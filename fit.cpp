#include <cstdio>
int main(){ double x,u,d; int h; double n=0,sx=0,sy=0,sxx=0,sxy=0,x0=0; char w[16];
 while(scanf("%15s %lf %lf %lf %d",w,&x,&u,&d,&h)==5){ if(!n) x0=x; double X=x-x0; n++; sx+=X; sy+=d; sxx+=X*X; sxy+=X*d;}
 double b=(n*sxy-sx*sy)/(n*sxx-sx*sx), a=(sy-b*sx)/n; printf("%.6f %.9f %.12g\n",x0,a,b);}
